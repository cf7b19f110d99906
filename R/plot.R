# plot() of a fit.  With one covariate besides a constant column, the data
# and both experts' lines; otherwise two panels: the response against the
# fitted value of the more probable expert, and the gate probability of
# expert 1 against its linear predictor.  Points are coloured by the
# posterior probability of expert 1, on a ramp between the experts' colours.

plot.ridge_moe <- function(x, col = c("#D55E00", "#0072B2"), pch = 19,
                           cex = 0.7, main = NULL, ...)
{
    fit <- x
    if (!is.character(col) || length(col) != 2L)
        stop_arg("'col' must be two colours, one per expert")
    xd <- fit_design(fit, parent.frame())
    y <- if (!is.null(fit$y)) fit$y
         else fit$fitted.experts[, 1L] + fit$residuals[, 1L]
    yname <- if (!is.null(fit$terms)) deparse(fit$terms[[2L]]) else "y"
    post <- fit$posterior[, 1L]
    ramp <- grDevices::colorRamp(rev(col))
    pcol <- grDevices::rgb(ramp(post), maxColorValue = 255)
    const <- apply(xd, 2L, function(v) if (all(v == v[1L])) v[1L] else NA)
    icol <- which(!is.na(const))
    varying <- which(is.na(const))
    beta <- fit$coefficients
    legend_text <- c("expert 1", "expert 2")

    if (length(varying) == 1L) {
        v <- xd[, varying]
        # the experts' lines leave out an offset, so the points do too
        if (!is.null(fit$offset)) {
            y <- y - fit$offset
            yname <- paste(yname, "less its offset")
        }
        xname <- colnames(xd)[varying]
        if (is.null(xname)) xname <- "x"
        graphics::plot(v, y, col = pcol, pch = pch, cex = cex,
                       xlab = xname, ylab = yname,
                       main = if (is.null(main)) "Data and both experts"
                              else main, ...)
        for (e in 1:2) {
            a <- sum(const[icol] * beta[icol, e])
            graphics::abline(a = a, b = beta[varying, e], col = col[e],
                             lwd = 2.5)
        }
        graphics::legend("topleft", bty = "n", legend = legend_text,
                         col = col, lwd = 2.5)
        return(invisible(fit))
    }

    op <- graphics::par(mfrow = c(1L, 2L))
    on.exit(graphics::par(op))
    f <- fit$fitted.experts
    best <- ifelse(post >= 0.5, f[, 1L], f[, 2L])
    graphics::plot(best, y, col = pcol, pch = pch, cex = cex,
                   xlab = "fitted value of the more probable expert",
                   ylab = yname,
                   main = if (is.null(main)) "Observed against fitted"
                          else main, ...)
    graphics::abline(0, 1, col = "grey40", lty = 2)
    graphics::legend("topleft", bty = "n", legend = legend_text, col = col,
                     pch = pch)
    eta <- gate_predictor(fit, xd)
    graphics::plot(eta, post, col = pcol, pch = pch, cex = cex,
                   ylim = c(0, 1), xlab = "gate linear predictor",
                   ylab = "probability of expert 1",
                   main = "Gate", ...)
    grid <- seq(min(eta), max(eta), length.out = 200L)
    graphics::lines(grid, stats::plogis(grid), lwd = 2)
    graphics::legend("left", bty = "n", lwd = c(2, NA), pch = c(NA, pch),
                     legend = c("gate probability", "posterior"),
                     col = c("black", "grey40"))
    invisible(fit)
}
