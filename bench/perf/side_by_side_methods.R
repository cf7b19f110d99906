# Every method of a fit, side by side under two installed versions of the
# package: the same calls (fixed data, starts, penalties, controls and
# seeds) run in two R processes, one per library, each saving its results
# as RDS, and the results compared here component by component.
#
#   Rscript bench/perf/side_by_side_methods.R OLD_LIB NEW_LIB [OUT_DIR]
#
# (run from the repository root; needs mixtools and MASS for the real data
# sets of bench/calibration/defaults_sets.R).  It covers:
#   - every real data set of the defaults table: the fit, coef(), sigma(),
#     logLik(), the objective, decrement and verdict, fit$start, the starts'
#     table, summary()'s table and its one-line check, vcov() (observed and
#     sandwich), confint() (Wald, and the unpenalised target), penalty_pull(),
#     predict() on the fit's own rows with se.fit, on new rows with
#     confidence and prediction intervals, fitted(), residuals(type =
#     "quantile"), simulate(seed = 1), tidy() and augment();
#   - the README's examples: the faithful fit, the two-regime summary, a
#     fit with nstart = 8 and a cross-validation, from their seeds;
#   - the bootstrap (parametric and case, penalised and unpenalised
#     targets), mixture_test(), anova() of nested fits and cv_ridge_moe()
#     with coef() and predict() at another penalty, on a few sets, with
#     seeds; a matrix fit besides the formula fits, a fit with na.exclude
#     and an offset fit with model = FALSE and keep.response = FALSE.
# Each result is reported as identical, equal to a relative 1e-10 (with
# the largest relative difference) or different; errors and warnings are
# compared as text.

args <- commandArgs(TRUE)

# ---- the calls, run in a child process ------------------------------------
if (nzchar(Sys.getenv("SIDE_BY_SIDE_OUT"))) {
    suppressPackageStartupMessages(library(quorvane))
    source(file.path("bench", "calibration", "defaults_sets.R"))
    out <- list()
    # value, warnings and error of one call
    record <- function(name, expr) {
        w <- character()
        v <- withCallingHandlers(
            tryCatch(expr, error = function(e)
                structure(list(error = conditionMessage(e)),
                          class = "recorded_error")),
            warning = function(c) {
                w <<- c(w, conditionMessage(c))
                invokeRestart("muffleWarning")
            })
        out[[name]] <<- list(value = v, warnings = w)
        invisible(v)
    }
    # what is compared of a fit: its numbers, not its call or environment
    fit_numbers <- function(f) {
        keep <- c("coefficients", "gate", "gate_split", "sigma", "loglik",
                  "objective", "df", "posterior", "gate_prob", "converged",
                  "decrement", "fitted.values", "fitted.experts",
                  "residuals", "residuals.experts", "start", "starts",
                  "failure", "degenerate", "verdict", "wall", "lambda")
        f <- unclass(f)[keep]
        f$information <- unclass(f)$internal$information
        f
    }
    methods_of <- function(tag, f, newdata) {
        record(paste0(tag, "/fit"), fit_numbers(f))
        record(paste0(tag, "/summary"), {
            s <- summary(f)
            list(coefficients = s$coefficients, pull = s$pull,
                 one_line = s$one_line, cov = s$cov,
                 printed = capture.output(print(s)))
        })
        record(paste0(tag, "/vcov"), vcov(f))
        record(paste0(tag, "/vcov_sandwich"), vcov(f, type = "sandwich"))
        record(paste0(tag, "/confint"), confint(f))
        record(paste0(tag, "/confint_unpenalised"),
               confint(f, target = "unpenalised"))
        record(paste0(tag, "/penalty_pull"), penalty_pull(f))
        record(paste0(tag, "/predict_own_se"), predict(f, se.fit = TRUE))
        record(paste0(tag, "/predict_gate_own_ci"),
               predict(f, type = "gate", interval = "confidence"))
        if (!is.null(newdata)) {
            record(paste0(tag, "/predict_new_ci"),
                   predict(f, newdata, interval = "confidence"))
            record(paste0(tag, "/predict_new_pi"),
                   predict(f, newdata, interval = "prediction"))
            record(paste0(tag, "/predict_new_gate"),
                   predict(f, newdata, type = "gate", se.fit = TRUE))
        }
        record(paste0(tag, "/fitted"), fitted(f))
        record(paste0(tag, "/residuals_quantile"),
               residuals(f, type = "quantile"))
        record(paste0(tag, "/simulate"), simulate(f, nsim = 2, seed = 1))
        record(paste0(tag, "/tidy"),
               if (requireNamespace("generics", quietly = TRUE))
                   generics::tidy(f, conf.int = TRUE))
        # (the model frame's terms carry an environment, which no two
        # processes share)
        record(paste0(tag, "/augment"),
               if (requireNamespace("generics", quietly = TRUE))
                   `attr<-`(generics::augment(f), "terms", NULL))
    }

    # the real data sets of the defaults table
    sets <- defaults_sets()
    for (nm in names(sets)) {
        form <- sets[[nm]][[1L]]
        data <- sets[[nm]][[2L]]
        f <- record(paste0(nm, "/ridge_moe"),
                    ridge_moe(form, data = data))
        if (inherits(f, "ridge_moe"))
            out[[paste0(nm, "/ridge_moe")]]$value <- fit_numbers(f)
        if (inherits(f, "ridge_moe"))
            methods_of(nm, f, data[c(1L, nrow(data) %/% 2L, nrow(data)), ,
                                   drop = FALSE])
    }

    # the README's examples
    set.seed(20240611)
    n <- 300
    x <- runif(n, 0, 10)
    from1 <- runif(n) < plogis(-4 + 0.8 * x)
    y <- ifelse(from1, 1 + 1.5 * x, 9 - 0.8 * x) + rnorm(n, sd = 0.7)
    d <- data.frame(x = x, y = y)
    readme <- ridge_moe(y ~ x, data = d)
    methods_of("readme", readme, data.frame(x = c(1, 5, 9)))
    ff <- ridge_moe(eruptions ~ waiting, data = faithful)
    record("readme/faithful_gate",
           predict(ff, data.frame(waiting = 60), type = "gate"))
    set.seed(7)
    d2 <- data.frame(x1 = runif(200), x2 = rnorm(200))
    d2$y <- ifelse(runif(200) < plogis(2 * d2$x1 - 1), 1 + 2 * d2$x2,
                   -1 - d2$x2) + rnorm(200, sd = 0.5)
    set.seed(1)
    record("readme/nstart8", fit_numbers(ridge_moe(y ~ x1 + x2, data = d2,
                                                   nstart = 8)))
    cv_numbers <- function(cv)
        c(unclass(cv)[c("lambda", "cvm", "cvsd", "nfit", "lambda.min",
                        "lambda.1se", "index", "set_aside", "foldid",
                        "start")],
          list(fits = cv$fits[c("fold", "lambda", "score", "converged",
                                "ok", "error")],
               fit = fit_numbers(cv$fit)))
    set.seed(1)
    cv <- record("readme/cv", cv_ridge_moe(y ~ x1 + x2, data = d2,
                                           nfolds = 10))
    if (inherits(cv, "cv_ridge_moe")) {
        out[["readme/cv"]]$value <- cv_numbers(cv)
        record("readme/cv_coef_1se", coef(cv, s = "lambda.1se"))
        record("readme/cv_coef_s", coef(cv, s = 0.5))
        record("readme/cv_predict_s", predict(cv, d2[1:5, ], s = 0.5))
    }

    # rows excluded by na.exclude; an offset fit that keeps neither its
    # frame nor its response
    methods_of("na_exclude", ridge_moe(Ozone ~ Temp, data = airquality,
                                       na.action = na.exclude),
               airquality[1:5, ])
    fw <- faithful
    fw$o <- 0.01 * fw$waiting
    methods_of("offset_slim", ridge_moe(eruptions ~ waiting + offset(o),
                                        data = fw, model = FALSE,
                                        keep.response = FALSE), fw[1:3, ])

    # a matrix fit, and the resampling methods with seeds
    xm <- cbind(1, faithful$waiting)
    fm <- ridge_moe(xm, faithful$eruptions)
    methods_of("matrix", fm, xm[c(1, 100, 200), ])
    resampled <- list(matrix = fm, readme = readme, faithful = ff,
                      mtcars = ridge_moe(mpg ~ wt + hp, data = mtcars))
    for (nm in names(resampled)) {
        f <- resampled[[nm]]
        boot <- function(...) {
            b <- boot_ridge_moe(f, R = 6, ...)
            unclass(b)[c("t0", "t", "state", "swapped", "errors")]
        }
        set.seed(11)
        record(paste0(nm, "/boot_parametric"), boot())
        set.seed(12)
        record(paste0(nm, "/boot_case"), boot(sim = "case"))
        set.seed(13)
        record(paste0(nm, "/boot_unpenalised"), boot(target = "unpenalised"))
        set.seed(14)
        record(paste0(nm, "/confint_bootstrap"),
               confint(f, method = "bootstrap", R = 40))
        set.seed(15)
        record(paste0(nm, "/vcov_bootstrap"),
               vcov(f, type = "bootstrap", R = 6))
        set.seed(16)
        record(paste0(nm, "/mixture_test"),
               unclass(mixture_test(f, R = 4))[c("statistic", "p.value",
                                                 "replicates", "state",
                                                 "loglik", "df", "null")])
    }
    record("mtcars/anova",
           as.data.frame(anova(ridge_moe(mpg ~ wt, data = mtcars),
                               ridge_moe(mpg ~ wt + hp, data = mtcars))))
    record("faithful/anova",
           as.data.frame(anova(ridge_moe(eruptions ~ 1, data = faithful),
                               ff)))
    for (nm in c("faithful", "mtcars")) {
        form <- sets[[nm]][[1L]]
        data <- sets[[nm]][[2L]]
        set.seed(21)
        cv <- record(paste0(nm, "/cv"),
                     cv_ridge_moe(form, data = data, nfolds = 4,
                                  nlambda = 6))
        if (inherits(cv, "cv_ridge_moe")) {
            out[[paste0(nm, "/cv")]]$value <- cv_numbers(cv)
            record(paste0(nm, "/cv_predict_1se"),
                   predict(cv, data[1:3, ], s = "lambda.1se"))
        }
    }
    set.seed(22)
    cvm <- record("matrix/cv", cv_ridge_moe(xm, faithful$eruptions,
                                            nfolds = 3, nlambda = 4))
    if (inherits(cvm, "cv_ridge_moe"))
        out[["matrix/cv"]]$value <- cv_numbers(cvm)
    saveRDS(out, Sys.getenv("SIDE_BY_SIDE_OUT"))
    quit(save = "no")
}

# ---- the driver: both runs, then the comparison ----------------------------
if (length(args) < 2L)
    stop("usage: Rscript bench/perf/side_by_side_methods.R OLD_LIB NEW_LIB ",
         "[OUT_DIR]")
dir <- if (length(args) >= 3L) args[3L] else tempfile("side_by_side")
dir.create(dir, showWarnings = FALSE, recursive = TRUE)
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                    value = TRUE)[1L])
files <- file.path(dir, c("old.rds", "new.rds"))
for (i in 1:2) {
    env <- c(paste0("R_LIBS=", args[i]), paste0("SIDE_BY_SIDE_OUT=", files[i]))
    status <- system2(file.path(R.home("bin"), "Rscript"), script, env = env)
    if (status != 0L) stop("the run with ", args[i], " failed")
}
old <- readRDS(files[1L])
new <- readRDS(files[2L])

# The largest relative difference between the numbers of a and b (NA
# where they differ in structure).
rel_diff <- function(a, b) {
    na <- unlist(a[vapply(a, is.numeric, NA)]); nb <- NULL
    flat <- function(v) {
        if (is.numeric(v)) return(as.double(v))
        if (is.list(v)) return(unlist(lapply(v, flat)))
        NULL
    }
    fa <- flat(a)
    fb <- flat(b)
    if (length(fa) != length(fb)) return(NA_real_)
    both <- is.finite(fa) & is.finite(fb)
    if (!identical(is.finite(fa), is.finite(fb)) ||
        !identical(is.na(fa), is.na(fb))) return(NA_real_)
    if (!any(both)) return(0)
    max(abs(fa[both] - fb[both]) / pmax(abs(fb[both]), 1e-300))
}
strip <- function(v) {
    # what a comparison of numbers ignores: printed text
    if (is.list(v) && !is.data.frame(v)) v$printed <- NULL
    v
}
rows <- lapply(union(names(old), names(new)), function(nm) {
    a <- old[[nm]]
    b <- new[[nm]]
    status <- if (is.null(a) || is.null(b)) "missing on one side"
    else if (identical(a, b)) "identical"
    else if (identical(strip(a$value), strip(b$value)) &&
             !identical(a$warnings, b$warnings)) "same numbers, other warnings"
    else if (identical(strip(a$value), strip(b$value))) "same numbers, other print"
    else {
        r <- rel_diff(strip(a$value), strip(b$value))
        if (is.na(r)) "different"
        else if (r <= 1e-10) sprintf("equal to %.1e relative", r)
        else sprintf("DIFFERENT (%.1e relative)", r)
    }
    data.frame(result = nm, status = status, stringsAsFactors = FALSE)
})
tab <- do.call(rbind, rows)
print(table(sub(" to .*| \\(.*", "", tab$status)))
print(tab[tab$status != "identical", ], row.names = FALSE)
saveRDS(tab, file.path(dir, "comparison.rds"))
cat("results in", dir, "\n")
