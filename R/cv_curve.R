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
    graphics::abline(v = sign.lambda * log(lam[match(chosen, x$lambda)]),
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
    tab <- data.frame(Lambda = x$lambda[idx], Index = unname(idx),
                      Measure = x$cvm[idx], SE = x$cvsd[idx],
                      row.names = c("min", "1se"))
    print(tab, digits = digits)
    nfail <- sum(!x$fits$ok)
    if (nfail)
        cat("\n", nfail, " of ", nrow(x$fits), " fold fits failed and were ",
            "left out of the curve (see $fits)\n", sep = "")
    cat("\n")
    invisible(x)
}
