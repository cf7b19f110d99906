# Side by side: every number of a fit and of its methods from two installed
# builds of quorvane, compared element by element.
#
#   Rscript tools/side_by_side.R OLD_LIB NEW_LIB [OUT_DIR]
#
# runs this file once per library (R_LIBS=<lib>, "collect" mode), each
# writing an .rds of results, then compares them: for every data set and
# every item, "identical" (identical() on the whole object, bits included)
# or the largest relative difference |a - b| / max(|a|, |b|, 1e-300).  It
# also lists the fits whose chosen start, Newton decrement test or pass
# count differ, which a reordered sum can flip.
#
# The data: the README's examples (two regimes of 300 rows; faithful) and
# the real data sets of ?quorvane_defaults (bench/calibration/defaults_sets.R,
# needs mixtools and MASS), each fitted with the defaults.  Per set: the
# fit's coefficients, sigma, loglik, objective, decrement, iter, starts,
# screen, posterior, gate probabilities and fitted values; summary()'s
# table, vcov() (Wald and sandwich), confint() (Wald and target =
# "unpenalised"), logLik(), predict() on new rows (response, gate,
# experts, posterior, se.fit, confidence and prediction intervals).  On the
# README sets and two real ones also cv_ridge_moe() at a fixed foldid,
# boot_ridge_moe() with a seed, and mixture_test() with a seed.

args <- commandArgs(trailingOnly = TRUE)

collect <- function(out_file, root)
{
    suppressPackageStartupMessages(library(quorvane))
    source(file.path(root, "bench", "calibration", "defaults_sets.R"))
    sets <- defaults_sets()
    set.seed(20240611)
    n <- 300
    x <- runif(n, 0, 10)
    from1 <- runif(n) < plogis(-4 + 0.8 * x)
    y <- ifelse(from1, 1 + 1.5 * x, 9 - 0.8 * x) + rnorm(n, sd = 0.7)
    sets <- c(list(readme = list(y ~ x, data.frame(x = x, y = y)),
                   readme_faithful = list(eruptions ~ waiting, faithful)),
              sets)
    heavy <- c("readme", "readme_faithful", "faithful", "mtcars")
    safe <- function(expr) tryCatch(expr, error = function(e)
        structure(conditionMessage(e), class = "side_error"))
    quiet <- function(expr) suppressWarnings(safe(expr))
    res <- list()
    for (nm in names(sets)) {
        f <- sets[[nm]][[1L]]
        d <- sets[[nm]][[2L]]
        fit <- quiet(ridge_moe(f, data = d))
        if (inherits(fit, "side_error")) { res[[nm]] <- list(fit = fit); next }
        nd <- d[c(1L, nrow(d) %/% 2L, nrow(d)), , drop = FALSE]
        r <- list(
            coefficients = fit$coefficients, gate = fit$gate,
            sigma = fit$sigma, loglik = fit$loglik, objective = fit$objective,
            decrement = fit$decrement, converged = fit$converged,
            iter = fit$iter, starts = fit$starts,
            screen = fit$internal$screen, posterior = fit$posterior,
            gate_prob = fit$gate_prob, fitted = fit$fitted.values,
            information = fit$internal$information,
            summary = quiet(coef(summary(fit))),
            vcov = quiet(vcov(fit)),
            vcov_sandwich = quiet(vcov(fit, type = "sandwich")),
            confint = quiet(confint(fit)),
            confint_unpenalised = quiet(confint(fit, target = "unpenalised")),
            logLik = logLik(fit),
            pull = quiet(penalty_pull(fit)),
            predict_response = quiet(predict(fit, nd)),
            predict_gate = quiet(predict(fit, nd, type = "gate")),
            predict_experts = quiet(predict(fit, nd, type = "experts")),
            predict_posterior = quiet(predict(fit, nd, type = "posterior")),
            predict_se = quiet(predict(fit, nd, se.fit = TRUE)),
            predict_confidence = quiet(predict(fit, nd,
                                               interval = "confidence")),
            predict_prediction = quiet(predict(fit, nd,
                                               interval = "prediction")))
        if (nm %in% heavy) {
            foldid <- rep_len(1:5, nrow(d))
            cv <- quiet(cv_ridge_moe(f, data = d, foldid = foldid,
                                     lambda = c(0.3, 0.03, 0.003)))
            r$cv <- if (inherits(cv, "side_error")) cv else
                cv[c("lambda", "cvm", "cvsd", "lambda.min", "lambda.1se")]
            r$cv_fit <- if (!inherits(cv, "side_error"))
                cv$fit[c("coefficients", "gate", "sigma", "loglik")]
            set.seed(3)
            b <- quiet(boot_ridge_moe(fit, R = 9))
            r$boot <- if (inherits(b, "side_error")) b else b[c("t0", "t")]
            set.seed(4)
            mt <- quiet(mixture_test(fit, R = 9))
            r$mixture_test <- if (inherits(mt, "side_error")) mt else
                mt[c("statistic", "p.value", "replicates", "state")]
        }
        res[[nm]] <- r
    }
    saveRDS(res, out_file)
}

rel_diff <- function(a, b)
{
    if (is.list(a) && is.list(b) && length(a) == length(b)) {
        d <- vapply(seq_along(a), function(i) rel_diff(a[[i]], b[[i]]),
                    numeric(1L))
        return(if (length(d)) max(d) else 0)
    }
    if (is.data.frame(a)) a <- unlist(a[vapply(a, is.numeric, NA)])
    if (is.data.frame(b)) b <- unlist(b[vapply(b, is.numeric, NA)])
    if (!is.numeric(a) || !is.numeric(b) || length(a) != length(b))
        return(if (identical(a, b)) 0 else Inf)
    a <- as.double(a)
    b <- as.double(b)
    same <- (is.na(a) & is.na(b)) | (!is.na(a) & !is.na(b) & a == b)
    if (all(same)) return(0)
    ok <- !same
    if (any(is.na(a[ok]) | is.na(b[ok]))) return(Inf)
    max(abs(a[ok] - b[ok]) / pmax(abs(a[ok]), abs(b[ok]), 1e-300))
}

compare <- function(old, new)
{
    a <- readRDS(old)
    b <- readRDS(new)
    rows <- list()
    for (nm in union(names(a), names(b))) {
        items <- union(names(a[[nm]]), names(b[[nm]]))
        for (it in items) {
            x <- a[[nm]][[it]]
            y <- b[[nm]][[it]]
            same <- identical(x, y, num.eq = FALSE)
            rows[[length(rows) + 1L]] <- data.frame(
                set = nm, item = it, identical = same,
                rel = if (same) 0 else rel_diff(x, y))
        }
    }
    tab <- do.call(rbind, rows)
    cat("items compared:", nrow(tab), " identical:", sum(tab$identical),
        " within 1e-10 relative:", sum(!tab$identical & tab$rel <= 1e-10),
        " beyond:", sum(tab$rel > 1e-10), "\n")
    if (any(!tab$identical)) {
        cat("\nnot identical:\n")
        print(tab[!tab$identical, ], row.names = FALSE)
    }
    flips <- tab[tab$item %in% c("starts", "iter", "converged", "screen") &
                 !tab$identical, ]
    cat("\nstart, decrement-test or pass-count differences:",
        if (nrow(flips)) "" else "none", "\n")
    if (nrow(flips)) print(flips, row.names = FALSE)
    invisible(tab)
}

if (length(args) >= 2L && args[1L] == "collect") {
    collect(args[2L], args[3L])
} else if (length(args) >= 2L) {
    out <- if (length(args) >= 3L) args[3L] else tempfile("side_by_side")
    dir.create(out, showWarnings = FALSE, recursive = TRUE)
    script <- normalizePath(sub("^--file=", "", grep("^--file=",
                                commandArgs(FALSE), value = TRUE)))
    root <- dirname(dirname(script))
    files <- file.path(out, c("old.rds", "new.rds"))
    for (i in 1:2) {
        st <- system2(file.path(R.home("bin"), "Rscript"),
                      c(shQuote(script), "collect", shQuote(files[i]),
                        shQuote(root)),
                      env = paste0("R_LIBS=", args[i]))
        if (st != 0L) stop("the run with library ", args[i], " failed")
    }
    compare(files[1L], files[2L])
} else
    stop("usage: Rscript tools/side_by_side.R OLD_LIB NEW_LIB [OUT_DIR]")
