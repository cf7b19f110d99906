# plot() of a fit, in the manner of plot.lm: `which` chooses among
#   1  the data and both experts: with one covariate besides a constant
#      column, the data and both experts' lines; otherwise the response
#      against the fitted value of the more probable expert;
#   2  the gate: the posterior probability of expert 1 of each row, and the
#      gate's probability, along the gate's linear predictor;
#   3  the quantile residuals against the fitted mixture's mean;
#   4  a normal Q-Q plot of the quantile residuals.
# Points are coloured by the posterior probability of expert 1, on a ramp
# between the experts' colours.

plot.ridge_moe <- function(x, which = 1L, col = c("#D55E00", "#0072B2"),
                           pch = 19, cex = 0.7, main = NULL,
                           ask = prod(graphics::par("mfcol")) <
                               length(which) && grDevices::dev.interactive(),
                           ...)
{
    fit <- x
    if (!is.numeric(which) || !length(which) || anyNA(which) ||
        any(!which %in% 1:4))
        stop_arg("'which' must hold numbers among 1 to 4, not ",
                 if (is.numeric(which) && length(which))
                     paste(which, collapse = ", ")
                 else describe_number(which))
    if (!is.character(col) || length(col) != 2L)
        stop_arg("'col' must be two colours, one per expert")
    if (!is.null(main) && !is.character(main))
        stop_arg("'main' must be NULL or titles, not ", describe(main))
    check_flag(ask, "ask")
    check_computable(fit, if (any(which >= 3)) "quantile" else "response",
                     "the plot")
    view <- plot_view(fit, col)
    if (ask) {
        oask <- grDevices::devAskNewPage(TRUE)
        on.exit(grDevices::devAskNewPage(oask))
    }
    titles <- c("Data and both experts", "Gate",
                "Quantile residuals against fitted", "Normal Q-Q")
    if (length(view$varying) != 1L) titles[1L] <- "Observed against fitted"
    which <- as.integer(which)
    for (i in seq_along(which)) {
        w <- which[i]
        title <- if (is.null(main)) titles[w]
                 else main[(i - 1L) %% length(main) + 1L]
        panel <- list(plot_data, plot_gate, plot_residuals, plot_qq)[[w]]
        panel(fit, view, title, pch, cex, ...)
    }
    invisible(fit)
}

# What every panel draws from: the design, the response (less any offset
# where the experts' lines leave it out), the posterior and its colours.
plot_view <- function(fit, col)
{
    d <- fit_problem(fit, "plot()")
    xd <- d$x
    y <- d$y
    post <- fit$posterior[, 1L]
    ramp <- grDevices::colorRamp(rev(col))
    const <- apply(xd, 2L, function(v) if (all(v == v[1L])) v[1L] else NA)
    list(x = xd, y = y, post = post, col = col,
         yname = if (!is.null(fit$terms)) deparse(fit$terms[[2L]]) else "y",
         pcol = grDevices::rgb(ramp(post), maxColorValue = 255),
         const = const, varying = which(is.na(const)))
}

plot_data <- function(fit, view, title, pch, cex, ...)
{
    col <- view$col
    y <- view$y
    yname <- view$yname
    legend_text <- c("expert 1", "expert 2")
    if (length(view$varying) != 1L) {
        f <- fit$fitted.experts
        best <- ifelse(view$post >= 0.5, f[, 1L], f[, 2L])
        graphics::plot(best, y, col = view$pcol, pch = pch, cex = cex,
                       xlab = "fitted value of the more probable expert",
                       ylab = yname, main = title, ...)
        graphics::abline(0, 1, col = "grey40", lty = 2)
        graphics::legend("topleft", bty = "n", legend = legend_text,
                         col = col, pch = pch)
        return(invisible())
    }
    varying <- view$varying
    v <- view$x[, varying]
    # the experts' lines leave out an offset, so the points do too
    if (!is.null(fit$offset)) {
        y <- y - fit$offset
        yname <- paste(yname, "less its offset")
    }
    xname <- colnames(view$x)[varying]
    if (is.null(xname)) xname <- "x"
    graphics::plot(v, y, col = view$pcol, pch = pch, cex = cex,
                   xlab = xname, ylab = yname, main = title, ...)
    icol <- which(!is.na(view$const))
    beta <- fit$coefficients
    for (e in 1:2) {
        a <- sum(view$const[icol] * beta[icol, e])
        graphics::abline(a = a, b = beta[varying, e], col = col[e],
                         lwd = 2.5)
    }
    graphics::legend("topleft", bty = "n", legend = legend_text, col = col,
                     lwd = 2.5)
    invisible()
}

plot_gate <- function(fit, view, title, pch, cex, ...)
{
    eta <- gate_predictor(fit, view$x)
    graphics::plot(eta, view$post, col = view$pcol, pch = pch, cex = cex,
                   ylim = c(0, 1), xlab = "gate linear predictor",
                   ylab = "probability of expert 1", main = title, ...)
    grid <- seq(min(eta), max(eta), length.out = 200L)
    graphics::lines(grid, stats::plogis(grid), lwd = 2)
    graphics::legend("left", bty = "n", lwd = c(2, NA), pch = c(NA, pch),
                     legend = c("gate probability", "posterior"),
                     col = c("black", "grey40"))
    invisible()
}

plot_residuals <- function(fit, view, title, pch, cex, ...)
{
    r <- fit_quantile_residuals(fit)
    graphics::plot(fit$fitted.values, r, col = view$pcol, pch = pch,
                   cex = cex, xlab = "fitted value (the mixture's mean)",
                   ylab = "quantile residual", main = title, ...)
    graphics::abline(h = 0, col = "grey40", lty = 2)
    invisible()
}

plot_qq <- function(fit, view, title, pch, cex, ...)
{
    r <- fit_quantile_residuals(fit)
    stats::qqnorm(r, col = view$pcol, pch = pch, cex = cex, main = title,
                  ylab = "quantile residual", ...)
    stats::qqline(r, col = "grey40", lty = 2)
    invisible()
}
