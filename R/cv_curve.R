# The cross-validation curve: the default penalty grid, the aggregation of
# the folds' held-out scores, the choices lambda.min and lambda.1se, and
# the plot.

# The default grid, on the scale on which the gate is fitted (standardised
# covariates).  At the start the gate probability is 1/2 for every row, so
# each standardised gate coefficient carries the information n/4 (and the
# intercept exactly n/4); a penalty lambda shrinks a coefficient by about
# (n/4) / (n/4 + lambda).  The grid runs geometrically from 10 n/4, which
# shrinks every gate coefficient to a tenth or less, down to 1e-3 n/4, which
# shrinks none by more than a thousandth; decreasing, as glmnet's.
default_lambda_grid <- function(n, nlambda)
{
    top <- 10 * n / 4
    if (nlambda == 1L) return(top)
    exp(seq(log(top), log(top * 1e-4), length.out = nlambda))
}

# Aggregates the held-out scores as cv.glmnet does with grouped = TRUE.
# `score` is a folds x lambdas matrix, each entry the mean held-out loss
# of one fold (NA where that fold's fit failed), `size` the rows of each
# fold.  cvm is the fold means' mean weighted by fold size, cvsd the
# standard error sqrt(weighted mean of squared deviations / (N - 1)) with
# N the number of folds that gave a score.
cv_aggregate <- function(score, size)
{
    score[is.infinite(score)] <- NA
    N <- as.integer(colSums(!is.na(score)))
    cvm <- apply(score, 2L, stats::weighted.mean, w = size, na.rm = TRUE)
    cvsd <- sqrt(apply(scale(score, cvm, FALSE)^2, 2L, stats::weighted.mean,
                       w = size, na.rm = TRUE) / (N - 1))
    list(cvm = cvm, cvsd = cvsd, nfit = N)
}

# lambda.min: the largest penalty among those with the least cvm;
# lambda.1se: the largest penalty whose cvm is within one standard error
# of the least (cvm + cvsd at lambda.min), as cv.glmnet chooses them.
cv_choose <- function(lambda, cvm, cvsd)
{
    if (all(is.na(cvm)))
        return(list(lambda.min = NA_real_, lambda.1se = NA_real_,
                    index = c(min = NA_integer_, `1se` = NA_integer_)))
    cvmin <- min(cvm, na.rm = TRUE)
    lambda.min <- max(lambda[cvm <= cvmin], na.rm = TRUE)
    idmin <- match(lambda.min, lambda)
    semin <- (cvm + cvsd)[idmin]
    if (is.na(semin)) semin <- cvm[idmin]
    lambda.1se <- max(lambda[cvm <= semin], na.rm = TRUE)
    list(lambda.min = lambda.min, lambda.1se = lambda.1se,
         index = c(min = idmin, `1se` = match(lambda.1se, lambda)))
}

plot.cv_ridge_moe <- function(x, sign.lambda = 1, xlab = NULL,
                              ylab = x$name, main = NULL, ...)
{
    ok <- is.finite(x$cvm)
    if (!any(ok)) stop_arg("'x' has no finite cross-validation score to plot")
    if (!(identical(sign.lambda, 1) || identical(sign.lambda, -1)))
        stop_arg("'sign.lambda' must be 1 or -1")
    # log(0) has no place on the axis: a zero penalty is drawn at the
    # smallest positive one divided by 10.
    lam <- x$lambda
    pos <- lam[lam > 0]
    lam[lam == 0] <- if (length(pos)) min(pos) / 10 else 1
    at <- sign.lambda * log(lam)
    if (is.null(xlab))
        xlab <- if (sign.lambda > 0) expression(log(lambda))
                else expression(-log(lambda))
    up <- x$cvup
    lo <- x$cvlo
    sd_ok <- ok & is.finite(up) & is.finite(lo)
    graphics::plot(at[ok], x$cvm[ok],
                   ylim = range(c(x$cvm[ok], up[sd_ok], lo[sd_ok])),
                   xlab = xlab, ylab = ylab, main = main, type = "n", ...)
    if (any(sd_ok & up > lo))
        graphics::arrows(at[sd_ok & up > lo], lo[sd_ok & up > lo],
                         at[sd_ok & up > lo], up[sd_ok & up > lo],
                         angle = 90, code = 3, length = 0.04,
                         col = "darkgrey")
    graphics::points(at[ok], x$cvm[ok], pch = 20, col = "red")
    chosen <- c(x$lambda.min, x$lambda.1se)
    # lambda.min may lie off the grid (the wall's ladder, R/cv.R)
    chosen[chosen == 0] <- lam[x$lambda == 0][1L]
    graphics::abline(v = sign.lambda * log(chosen[is.finite(chosen)]),
                     lty = 3)
    invisible(x)
}

print.cv_ridge_moe <- function(x, digits = max(3L, getOption("digits") - 3L),
                               ...)
{
    cat("\nCall:\n", paste(deparse(x$call), sep = "\n", collapse = "\n"),
        "\n\n", sep = "")
    cat(x$nfolds, "-fold cross-validation of the gate's ridge penalty over ",
        length(x$lambda), " value", if (length(x$lambda) != 1L) "s",
        "\nScore: ", x$name, "\n\n", sep = "")
    idx <- x$index
    tab <- data.frame(Lambda = c(x$lambda.min, x$lambda.1se),
                      Index = unname(idx),
                      Measure = x$cvm[idx], SE = x$cvsd[idx],
                      row.names = c("min", "1se"))
    print(tab, digits = digits)
    nfail <- sum(!x$fits$ok)
    if (nfail)
        cat("\n", nfail, " of ", nrow(x$fits), " fold fits failed and were ",
            "left out of the curve (see $fits)\n", sep = "")
    if (!is.null(x$set_aside_reason))
        cat("\n", paste(strwrap(x$set_aside_reason), collapse = "\n"), "\n",
            sep = "")
    cat("\n")
    invisible(x)
}

# The ends of the grid.  When lambda.min is the grid's largest or smallest
# value, the best penalty may lie beyond it: the default grid is extended in that
# direction, one value at a time by the grid's own step at that end (the
# ratio of its two end values), until lambda.min lies inside it, for at
# most grid_extension values per end.  Downwards the wall waits: once
# fewer than half the folds' fits at a new value are stationary (their
# gates reaching probabilities of exactly 0 or 1, see R/wall.R), the
# extension stops there and that value is kept off the curve.  If
# lambda.min is still at an end, a warning gives the call that goes on.
# A grid the user gave (extend = FALSE) is used as it is: only the warning.
# `run` is the cross-validation of a grid (a function of the grid, giving
# what cv_run() gives); `call` the user's call.  Returns what cv_run()
# gives for the final grid, with the grid itself as `lambda`.
grid_extension <- 10L

# A step that changes cvm by at most this share of its standard error
# finds the curve flat: nothing is to be gained further out.
flat_share <- 1e-3

cv_grid_ends <- function(run, grid, size, call, extend = TRUE, warn = TRUE)
{
    cv <- run(grid)
    cv$lambda <- grid
    if (length(grid) < 2L || is.na(cv$lambda.min)) return(cv)
    end_of <- function(cv) {
        i <- match(cv$lambda.min, cv$lambda)
        if (i == 1L) "top" else if (i == length(cv$lambda)) "bottom" else ""
    }
    step <- function(g, end) {
        r <- if (end == "top") g[1L] / g[2L]
             else g[length(g) - 1L] / g[length(g)]
        if (is.finite(r) && r > 1) r else 10
    }
    added <- c(top = 0L, bottom = 0L)
    wall <- flat_at <- NA_real_
    repeat {
        end <- end_of(cv)
        if (!extend || end == "" || added[[end]] >= grid_extension) break
        g <- cv$lambda
        if (end == "bottom" && g[length(g)] == 0) break
        new <- if (end == "top") g[1L] * step(g, end)
               else g[length(g)] / step(g, end)
        more <- run(new)
        if (end == "bottom" && mean(more$fits$converged) < 0.5) {
            wall <- new
            break
        }
        more$fits$lambda <- new
        j <- if (end == "top") 1L else length(g)
        flat <- isTRUE(abs(more$cvm - cv$cvm[j]) <=
                       flat_share * max(cv$cvsd[j], 1e-12, na.rm = TRUE))
        grid <- if (end == "top") c(new, g) else c(g, new)
        score <- if (end == "top") cbind(more$score, cv$score)
                 else cbind(cv$score, more$score)
        fits <- rbind(cv$fits, more$fits)
        agg <- cv_aggregate(score, size)
        cv <- c(agg, cv_choose(grid, agg$cvm, agg$cvsd),
                list(fits = fits, score = score, lambda = grid))
        added[[end]] <- added[[end]] + 1L
        if (flat) {
            flat_at <- new
            break
        }
    }
    end <- end_of(cv)
    if (end != "")
        cv$grid_end <- list(grid = cv$lambda, end = end, added = added[[end]],
                            wall = wall, flat = !is.na(flat_at), call = call,
                            ratio = step(cv$lambda, end), extend = extend)
    if (warn) warn_grid_end_of(cv)
    cv
}

# The warning of a lambda.min at an end of the grid, from what
# cv_grid_ends() found; nothing when it is inside.  The cross-validation
# gives it once lambda.min is settled (it is not when the grid's best is
# set aside, R/cv.R).
warn_grid_end_of <- function(cv)
    # quote = TRUE: the list holds the user's call, which is not to be run
    if (!is.null(cv$grid_end)) do.call(warn_grid_end, cv$grid_end,
                                       quote = TRUE)

warn_grid_end <- function(grid, end, added, wall, flat, call, ratio,
                          extend = TRUE)
{
    at <- if (end == "top") grid[1L] else grid[length(grid)]
    edge <- if (end == "top") "largest" else "smallest"
    why <- if (!is.na(wall))
        paste0("below it, at ", number_text(wall), ", most folds' fits ",
               "are not stationary: their gates reach probabilities of ",
               "exactly 0 or 1 (see ?ridge_moe), so the grid was not ",
               "extended further")
    else if (!extend)
        "a grid given as 'lambda' is used as it is"
    else if (end == "bottom" && at == 0)
        "no penalty is smaller than 0"
    else if (flat)
        paste0("the curve is flat beyond it (the last step changed the ",
               "score by less than ", flat_share, " of its standard error",
               if (end == "top") paste0(": the gate is shrunk to weights ",
                                        "that hardly depend on the ",
                                        "covariates"),
               "), so the grid was not extended further")
    else paste0("the grid was extended by ", added, " value",
                if (added != 1L) "s", " (the limit) in that direction")
    msg <- paste0("lambda.min = ", number_text(at), " is the ", edge,
                  " value of the grid: ", why,
                  if (flat) "; penalties beyond it score the same"
                  else "; the best penalty may lie beyond it")
    if (at > 0 && is.na(wall) && !flat) {
        span <- min(ratio^10, 1e4)
        far <- if (end == "top") at * span else at / span
        fc <- call
        # The grid is written as text of three digits, so that the call
        # reads as typed whatever the last bits of the division.
        grid_text <- paste0("exp(seq(log(", number_text(at), "), log(",
                            number_text(far), "), length.out = 11))")
        fc$lambda <- as.name("quorvane_grid")
        fc$nlambda <- NULL
        text <- paste(deparse(fc, width.cutoff = 500L), collapse = " ")
        msg <- paste0(msg, "; to go on: ",
                      sub("quorvane_grid", grid_text, text, fixed = TRUE))
    }
    warning(msg, call. = FALSE)
}
