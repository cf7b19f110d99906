# quorvane against flexmix: seconds per fit and coefficient error against
# the truth, on the same simulated two-regime data sets of 10^3, 10^4 and
# 10^5 observations (3 covariates: an intercept column and two normals).
#
# Run from the repository root, after installing quorvane into build/rlib
# (bash tools/demo.sh does that):
#
#   R_LIBS=build/rlib Rscript bench/perf/peers.R
#
# quorvane is taken from the installed R package when there is one (through
# ridge_moe(), which adds its argument checks and starting-value handling to
# every fit, when the package exports it), otherwise from build/quorvane.so
# (or the file named by the environment variable QUORVANE_SO; then only
# the first table is printed, so a plain "Rscript bench/perf/peers.R" on a fresh
# build works too).  flexmix is optional (a Suggests-only dependency):
# without it the script says so and times quorvane alone.  About a minute
# and a half in all, nearly all of it flexmix at 10^5.
#
# The script prints two tables on the same data sets.
#
# Why two: the cost of a fit is the cost of an iteration times the number
# of iterations, and the second factor depends on the start.  The first
# table holds the start fixed (near the truth: 8 flexmix iterations), so it
# compares the work per iteration and the converged estimates; the second
# shows what a user waits for, from the starts the tools pick themselves
# (about 14 flexmix iterations from a random start).
#
# 1. "Same start": the cost of EM itself, both tools iterating from one
#    point to a tight tolerance.  The starting values are the truth plus
#    seeded noise, quorvane gets them as they are, and flexmix gets the
#    posterior probabilities that those values give (quorvane's first
#    E-step) as its starting cluster matrix.  Model: two linear experts
#    with a common error sd (FLXMRglmfix(varFix = TRUE)) and a logistic
#    gate on the same covariates (FLXPmultinom).  quorvane: ridge penalty
#    1 on the gate, tol 1e-8 on the squared parameter change, at most 200
#    passes of at most 20 gate trials; flexmix: tolerance 1e-8 on the
#    relative log-likelihood change (its default 1e-6 stops about two
#    iterations earlier, at coefficients that still move by 1e-4), at most
#    200 iterations, no minimum prior.
#
# 2. "Each tool from its own defaults": the calls R users actually make,
#    with only the model and the data given.  quorvane:
#    ridge_moe(y ~ x1 + x2, data), its data-driven starting values (the
#    least-squares fit split at the median residual, the gate at 0) and
#    its default control (tol 1e-8, maxit 100, maxit_inner 20, lambda 1);
#    it is deterministic, so its error is that of one fit.  flexmix:
#    flexmix(y ~ x1 + x2, k = 2, model = FLXMRglmfix(varFix = TRUE),
#    concomitant = FLXPmultinom(~ x1 + x2)) with its default start (every
#    observation assigned to a random component, posterior 0.9 / 0.1) and
#    its default FLXcontrol (iter.max 200, tolerance 1e-6 on the relative
#    log-likelihood change, minprior 0.05, classify "auto", nrep 1).  Each
#    repetition is one plain call after set.seed(20240601 + repetition),
#    so every run is reproducible; no best-of-several-starts.  A random
#    start can end degenerate, and such repetitions are counted, not
#    hidden: "f <2" counts fits that ended with fewer than 2 components (one
#    removed by minprior), "f same" fits with 2 components that describe
#    the same regression (expert coefficients within 0.1 RMS of each other:
#    EM stopped near the symmetric point that a random start is close to,
#    after a couple of iterations whose log-likelihood barely moved).  Both
#    are left out of flexmix's errors, which are medians over the other
#    repetitions; the seconds and iterations are over all of them.  This
#    table is the one to set against the reference figure for flexmix at
#    10^5 of 12-15 s per fit, about 0.7 s per EM iteration: that figure is
#    a fit from a typical start, not from one near the truth, where the
#    first table's 8 iterations take only about 5 s.  quorvane's
#    number of passes is not returned by ridge_moe(), hence "n/a".  The
#    table needs ridge_moe() and is skipped, with a message, when quorvane
#    is only available as a shared library.
#
# Errors are root-mean-square over the 6 expert coefficients and over the
# 2 gate slopes, after matching each fit's experts to the truth by the
# smaller error (label switching).  The ridge penalty shrinks quorvane's
# gate slopes a little at small n (lambda 1e-3 gives flexmix's gate
# errors); the experts are not penalised.

sizes <- c(1e3, 1e4, 1e5)
lambda <- 1
flexmix_reps <- 3L
quorvane_reps <- 5L
# Default-start flexmix fits (one random start each) per size: fewer at
# 10^5, where one fit takes 10-15 s.
flexmix_default_reps <- c(20L, 10L, 3L)
flexmix_default_seed <- 20240601L

## --- quorvane --------------------------------------------------------------

script_dir <- local({
  f <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
  if (length(f)) dirname(normalizePath(f[1])) else "bench/perf"
})

have_pkg <- requireNamespace("quorvane", quietly = TRUE)
if (have_pkg) {
  so_package <- "quorvane"
  source_label <- "installed package quorvane"
} else {
  so <- Sys.getenv("QUORVANE_SO",
                   file.path(dirname(dirname(script_dir)), "build", "quorvane.so"))
  if (!file.exists(so))
    stop("quorvane is neither installed nor built: ", so, " not found")
  so_package <- sub("\\.so$", "", basename(so))
  dyn.load(so)
  source_label <- so
}
use_ridge_moe <- have_pkg && exists("ridge_moe", envir = asNamespace("quorvane"),
                                    inherits = FALSE)

# One fit; expert coefficients as a p x 2 matrix and the gate coefficients
# of expert 1 against expert 2 (p values, the intercept column first).
fit_quorvane <- function(d) {
  if (use_ridge_moe) {
    f <- quorvane::ridge_moe(d$x, d$y,
                             start = list(beta1 = d$beta1_init,
                                          beta2 = d$beta2_init,
                                          gate_intercept = d$gate_icpt_init,
                                          gate_coef = d$gate_coef_init,
                                          sigma = d$sigma_init),
                             lambda = lambda,
                             control = list(tol = 1e-8, maxit = 200L,
                                            maxit_inner = 20L))
    return(list(beta = unname(coef(f, "experts")),
                gate = unname(coef(f, part = "gate"))))
  }
  p <- ncol(d$x)
  r <- .C("Ridge_MOE_EM", as.double(d$y), as.double(d$x),
          as.integer(c(nrow(d$x), p, 0, 0, 0, 2, 200, 20)),
          as.double(d$gate_icpt_init), as.double(d$gate_coef_init),
          as.double(d$beta1_init), as.double(d$beta2_init),
          as.double(d$sigma_init), as.double(lambda), as.double(1e-8),
          gate = double(p), beta = double(2 * p), PACKAGE = so_package)
  list(beta = t(matrix(r$beta, nrow = 2)), gate = r$gate)
}

# The same from quorvane's own defaults: the formula and the data only.
fit_quorvane_defaults <- function(d) {
  f <- quorvane::ridge_moe(y ~ x1 + x2, data = d$frame)
  list(beta = unname(coef(f, "experts")), gate = unname(coef(f, part = "gate")))
}

## --- data ------------------------------------------------------------------

simulate <- function(n, seed) {
  set.seed(seed)
  x <- cbind(1, matrix(rnorm(2 * n), n, 2, dimnames = list(NULL, c("x1", "x2"))))
  beta <- cbind(c(1, 2, -1), c(-1, -1.5, 1.5))
  gate_icpt <- 0.3
  gate_coef <- c(0, 1.5, -1)
  sigma <- 0.5
  first <- runif(n) < plogis(gate_icpt + drop(x %*% gate_coef))
  y <- ifelse(first, x %*% beta[, 1], x %*% beta[, 2]) + sigma * rnorm(n)
  d <- list(y = drop(y), x = x, beta = beta, gate_slopes = gate_coef[2:3],
            gate_icpt_init = gate_icpt + 0.25 * rnorm(1),
            gate_coef_init = gate_coef + 0.25 * rnorm(3),
            beta1_init = beta[, 1] + 0.25 * rnorm(3),
            beta2_init = beta[, 2] + 0.25 * rnorm(3),
            sigma_init = 2 * sigma)
  # The posterior of the starting values: quorvane's first E-step.
  q <- plogis(d$gate_icpt_init + drop(x %*% d$gate_coef_init))
  w1 <- q * dnorm(d$y - drop(x %*% d$beta1_init), 0, d$sigma_init)
  w2 <- (1 - q) * dnorm(d$y - drop(x %*% d$beta2_init), 0, d$sigma_init)
  d$post0 <- cbind(w1, w2) / (w1 + w2)
  d$frame <- data.frame(y = d$y, x1 = x[, "x1"], x2 = x[, "x2"])
  d
}

# RMS errors of a fit after matching its experts to the truth.  `gate` is
# the log-odds of the fit's expert 1 against its expert 2 (slopes only).
errors <- function(beta_hat, gate_slopes, d) {
  e_same <- sum((beta_hat - d$beta)^2)
  e_swap <- sum((beta_hat[, 2:1] - d$beta)^2)
  swap <- e_swap < e_same
  g <- if (swap) -gate_slopes else gate_slopes
  c(expert = sqrt(min(e_same, e_swap) / length(d$beta)),
    gate = sqrt(mean((g - d$gate_slopes)^2)))
}

## --- flexmix ---------------------------------------------------------------

have_flexmix <- requireNamespace("flexmix", quietly = TRUE)
if (!have_flexmix)
  message("flexmix is not installed: timing quorvane alone (install the ",
          "Suggests-only package flexmix for the comparison)")

fit_flexmix <- function(d) {
  f <- flexmix::flexmix(y ~ x1 + x2, data = d$frame,
                        model = flexmix::FLXMRglmfix(varFix = TRUE),
                        concomitant = flexmix::FLXPmultinom(~ x1 + x2),
                        cluster = d$post0,
                        control = list(iter.max = 200, minprior = 0,
                                       tolerance = 1e-8))
  par <- flexmix::parameters(f)
  beta <- par[c("coef.(Intercept)", "coef.x1", "coef.x2"), , drop = FALSE]
  if (ncol(beta) != 2) return(list(beta = NULL, iter = f@iter))
  # Concomitant column 2: log-odds of component 2 against component 1.
  conc <- flexmix::parameters(f, which = "concomitant")
  list(beta = unname(beta), gate = -conc[c("x1", "x2"), 2], iter = f@iter)
}

# One plain flexmix call from its own defaults: a random start drawn after
# set.seed(seed), the default control.  Timed here, around the call alone.
fit_flexmix_defaults <- function(d, seed) {
  set.seed(seed)
  t0 <- proc.time()[["elapsed"]]
  f <- flexmix::flexmix(y ~ x1 + x2, data = d$frame, k = 2,
                        model = flexmix::FLXMRglmfix(varFix = TRUE),
                        concomitant = flexmix::FLXPmultinom(~ x1 + x2))
  secs <- proc.time()[["elapsed"]] - t0
  out <- list(secs = secs, iter = f@iter, k = f@k, converged = f@converged)
  if (f@k < 2) return(out)
  par <- flexmix::parameters(f)
  conc <- flexmix::parameters(f, which = "concomitant")
  beta <- unname(par[c("coef.(Intercept)", "coef.x1", "coef.x2"), , drop = FALSE])
  c(out, list(beta = beta, gate = -conc[c("x1", "x2"), 2],
              same = sqrt(mean((beta[, 1] - beta[, 2])^2)) < 0.1))
}

## --- run -------------------------------------------------------------------

time_median <- function(reps, batch, fun) {
  median(vapply(seq_len(reps), function(r) {
    t0 <- proc.time()[["elapsed"]]
    for (b in seq_len(batch)) res <- fun()
    (proc.time()[["elapsed"]] - t0) / batch
  }, 0.0))
}

cat(sprintf("quorvane from %s%s; flexmix %s\n", source_label,
            if (use_ridge_moe) " (ridge_moe)" else " (.C)",
            if (have_flexmix) as.character(utils::packageVersion("flexmix")) else "absent"))
cat("seconds per fit (medians), RMS error of the 6 expert coefficients and of",
    "the 2 gate slopes against the truth\n\n")
cat("Table 1: both tools from the same start (truth plus noise), tight tolerance\n")
cat(sprintf("%7s %11s %11s %8s %10s %10s %10s %10s %5s\n", "n", "quorvane s",
            "flexmix s", "ratio", "q expert", "f expert", "q gate", "f gate", "f it"))

data_sets <- lapply(sizes, function(n) simulate(n, seed = 20240501 + n))

for (i in seq_along(sizes)) {
  n <- sizes[i]
  d <- data_sets[[i]]
  q <- fit_quorvane(d)
  qe <- errors(q$beta, q$gate[2:3], d)
  # Short fits are timed in batches so that the clock's resolution does not
  # decide the result.
  qs <- time_median(quorvane_reps, max(1L, as.integer(1e5 / n)),
                    function() fit_quorvane(d))
  fs <- NA_real_; fe <- c(expert = NA_real_, gate = NA_real_); fit <- NA
  if (have_flexmix) {
    fl <- fit_flexmix(d)
    fit <- fl$iter
    if (!is.null(fl$beta)) fe <- errors(fl$beta, fl$gate, d)
    fs <- time_median(flexmix_reps, 1L, function() fit_flexmix(d))
  }
  cat(sprintf("%7d %11.4f %11.4f %8.1f %10.2e %10.2e %10.2e %10.2e %5s\n",
              as.integer(n), qs, fs, fs / qs, qe[["expert"]], fe[["expert"]],
              qe[["gate"]], fe[["gate"]], as.character(fit)))
}

cat("\nTable 2: each tool from its own defaults\n")
if (!use_ridge_moe) {
  message("quorvane is only available as a shared library (no ridge_moe()): ",
          "skipping the table of each tool from its own defaults")
  quit(save = "no", status = 0)
}
cat("quorvane: ridge_moe(y ~ x1 + x2, data) with its defaults.\n")
if (have_flexmix)
  cat("flexmix: one random start per repetition r = 1..reps after ",
    sprintf("set.seed(%d + r), default control\n", flexmix_default_seed),
    "  (iter.max 200, tolerance 1e-6, minprior 0.05); f it: median (range) ",
    "over the repetitions, f s/it: median seconds per iteration;\n",
    "  f <2: fits with fewer than 2 components, f same: fits whose 2 ",
    "components are the same regression\n",
    "  (both left out of flexmix's errors, kept in its seconds and ",
    "iterations)\n", sep = "")
cat(sprintf("%7s %11s %11s %8s %10s %10s %10s %10s %5s %11s %7s %5s %6s\n", "n",
            "quorvane s", "flexmix s", "ratio", "q expert", "f expert",
            "q gate", "f gate", "q it", "f it", "f s/it", "f <2", "f same"))

unconverged <- character()
degenerate <- character()
for (i in seq_along(sizes)) {
  n <- sizes[i]
  d <- data_sets[[i]]
  q <- fit_quorvane_defaults(d)
  qe <- errors(q$beta, q$gate[2:3], d)
  qs <- time_median(quorvane_reps, max(1L, as.integer(1e5 / n)),
                    function() fit_quorvane_defaults(d))
  fs <- NA_real_; fe <- c(expert = NA_real_, gate = NA_real_)
  fit <- "-"; fspi <- NA_real_; fdeg <- "-"; fsame <- "-"
  if (have_flexmix) {
    reps <- flexmix_default_reps[i]
    runs <- lapply(seq_len(reps), function(r)
      fit_flexmix_defaults(d, seed = flexmix_default_seed + r))
    secs <- vapply(runs, `[[`, 0.0, "secs")
    iters <- vapply(runs, function(f) as.integer(f$iter), 0L)
    full <- vapply(runs, function(f) f$k >= 2, NA)
    same <- vapply(runs, function(f) isTRUE(f$same), NA)
    good <- full & !same
    fs <- median(secs)
    fspi <- median(secs / iters)
    fit <- sprintf("%g (%d-%d)", median(iters), min(iters), max(iters))
    fdeg <- sprintf("%d/%d", sum(!full), reps)
    fsame <- sprintf("%d/%d", sum(same), reps)
    if (any(good)) {
      e <- vapply(runs[good], function(f) errors(f$beta, f$gate, d),
                  c(expert = 0, gate = 0))
      fe <- apply(e, 1, median)
    }
    for (r in which(!good))
      degenerate <- c(degenerate, sprintf(
        "n = %d, rep %d: %s after %d iterations%s", as.integer(n), r,
        if (full[r]) "2 components with the same regression" else
          sprintf("%d component", as.integer(runs[[r]]$k)), iters[r],
        if (full[r]) sprintf(" (expert error %.2f)",
                             errors(runs[[r]]$beta, runs[[r]]$gate, d)[["expert"]])
        else ""))
    nc <- which(!vapply(runs, `[[`, NA, "converged"))
    if (length(nc))
      unconverged <- c(unconverged, sprintf("n = %d: rep %s", as.integer(n),
                                            paste(nc, collapse = ", ")))
  }
  cat(sprintf("%7d %11.4f %11.4f %8.1f %10.2e %10.2e %10.2e %10.2e %5s %11s %7.4f %5s %6s\n",
              as.integer(n), qs, fs, fs / qs, qe[["expert"]], fe[["expert"]],
              qe[["gate"]], fe[["gate"]], "n/a", fit, fspi, fdeg, fsame))
}
if (length(degenerate))
  cat("degenerate flexmix fits:\n", paste0("  ", degenerate, "\n"), sep = "")
if (length(unconverged))
  cat("flexmix stopped at iter.max without converging:",
      paste(unconverged, collapse = "; "), "\n")
