# The default call against the best fits other tools and many starts find,
# on real data sets from R and installed packages: the evidence behind the
# default penalty (the table of ?quorvane_defaults).
#
# Run from the repository root, after installing quorvane into build/rlib
# (bash tools/demo.sh does that); it needs flexmix, mixtools and MASS:
#
#   R_LIBS=build/rlib Rscript bench/calibration/defaults_table.R
#
# For every data set (a regression on one to three covariates) the model is
# two linear experts with a common error sd and a logistic gate on the same
# covariates.  Columns:
#   default    ridge_moe(formula, data): log-likelihood ("*" when it is not
#              stationary, "w" when its gate reaches the wall)
#   lambda1    the same call with the earlier default penalty, lambda = 1
#   flexmix    the best of 10 flexmix() starts (seeds 1 to 10) of the same
#              model: FLXMRglmfix(varFix = TRUE) experts, an FLXPmultinom
#              gate on the same covariates, flexmix's default control
#   near0      ridge_moe(formula, data, lambda = 1e-8, nstart = 20), seed 1
#   best       the larger of flexmix and near0, and where it lies: "interior",
#              "wall" (some gate probability exactly 0 or 1 for this
#              package; a linear predictor past 36 for flexmix) or
#              "degenerate" (an expert's posterior sum below p + 1)
#   gap        best - default
#   speed      flexmix's seconds for its 10 starts over the default call's
#              (the median of 3 runs)
# About two minutes in all.

suppressPackageStartupMessages({
    library(quorvane)
    library(flexmix)
})
source("bench/calibration/defaults_sets.R")
sets <- defaults_sets()

quiet <- function(expr) suppressWarnings(expr)
at_wall <- function(fit) any(fit$gate_prob == 0 | fit$gate_prob == 1)
mark <- function(fit)
    paste0(if (!fit$converged) "*" else "", if (at_wall(fit)) "w" else "")

flexmix_best <- function(f, d)
{
    gate <- stats::as.formula(paste("~", deparse(f[[3L]])))
    best <- NULL
    for (s in 1:10) {
        set.seed(s)
        m <- tryCatch(quiet(flexmix(f, data = d, k = 2,
                                    model = FLXMRglmfix(varFix = TRUE),
                                    concomitant = FLXPmultinom(gate))),
                      error = function(e) NULL)
        if (!is.null(m) && m@k == 2L &&
            (is.null(best) || logLik(m) > logLik(best))) best <- m
    }
    best
}

invisible(quiet(ridge_moe(waiting ~ eruptions, faithful)))
rows <- lapply(names(sets), function(nm) {
    f <- sets[[nm]][[1L]]
    d <- sets[[nm]][[2L]]
    fit <- NULL
    t_def <- stats::median(vapply(1:3, function(i)
        system.time(fit <<- quiet(ridge_moe(f, d)))[["elapsed"]], 0))
    old <- quiet(ridge_moe(f, d, lambda = 1))
    set.seed(1)
    near <- quiet(ridge_moe(f, d, lambda = 1e-8, nstart = 20))
    t_fx <- system.time(fx <- flexmix_best(f, d))[["elapsed"]]
    p <- ncol(stats::model.matrix(f, d))
    ll_fx <- if (is.null(fx)) -Inf else as.numeric(logLik(fx))
    if (ll_fx > near$loglik) {
        eta <- stats::model.matrix(f, d) %*%
            parameters(fx, which = "concomitant")[, 2L]
        where <- if (max(abs(eta)) > 36) "wall"
                 else if (min(colSums(posterior(fx))) < p + 1) "degenerate"
                 else "interior"
        best <- ll_fx
    } else {
        where <- if (at_wall(near)) "wall"
                 else if (min(colSums(near$posterior)) < p + 1) "degenerate"
                 else "interior"
        best <- near$loglik
    }
    data.frame(set = nm, n = fit$n, p = p,
               default = sprintf("%.2f%s", fit$loglik, mark(fit)),
               lambda1 = sprintf("%.2f%s", old$loglik, mark(old)),
               flexmix = sprintf("%.2f", ll_fx),
               near0 = sprintf("%.2f%s", near$loglik, mark(near)),
               best = sprintf("%.2f", best), where = where,
               gap = round(best - fit$loglik, 2),
               speed = round(t_fx / t_def, 1),
               stringsAsFactors = FALSE)
})
tab <- do.call(rbind, rows)
options(width = 200)
print(tab, row.names = FALSE)
interior <- tab$where == "interior"
cat("\nInterior, non-degenerate best optima: ", sum(interior), " of ",
    nrow(tab), "; the default within 1 unit of them on ",
    sum(tab$gap[interior] <= 1), "; its largest gap there ",
    max(tab$gap[interior]), "\n", sep = "")
cat("Default fits stationary: ", sum(!grepl("\\*", tab$default)), " of ",
    nrow(tab), "\n", sep = "")
cat("Median speed ratio (flexmix's 10 starts / the default call): ",
    stats::median(tab$speed), "\n", sep = "")
