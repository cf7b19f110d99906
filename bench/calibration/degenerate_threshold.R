# The threshold of the degenerate-fit rule, chosen by simulation.
#
# A fit is degenerate when an expert rests on too few rows for its p
# coefficients (its posterior weights sum to less than p + a) or when the
# error sd collapses against the residual sd of the one-line least-squares
# fit (sigma / s_ls < b).  This script fits
#   noise     pure noise, y = N(0, 1) on (1, x), no mixture at all, at the
#             smallest sample sizes accepted and a few larger ones, where
#             Wald tests of the zero slopes should reject at their level;
#   outlier   one line plus one row moved far above it;
#   regimes   two true regimes (the package's test design), where a rule
#             must stay silent;
# and prints, for each candidate (a, b): the share of fits flagged and, on
# noise, the share of unflagged fits in which a zero slope had p < 0.001.
#
#   Rscript bench/calibration/degenerate_threshold.R [reps]   (after installing the
#   package into build/rlib)
.libPaths(c("build/rlib", .libPaths()))
suppressPackageStartupMessages(library(quorvane))
args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args)) as.integer(args[1L]) else 200L

one <- function(x, y) {
    fit <- suppressWarnings(ridge_moe(x, y))
    p <- ncol(x)
    ls <- lm.fit(x, y)
    s_ls <- sqrt(sum(ls$residuals^2) / (nrow(x) - p))
    pv <- tryCatch({
        s <- suppressWarnings(summary(fit))$coefficients
        min(s$expert1[-1L, 4L], s$expert2[-1L, 4L])
    }, error = function(e) NA_real_)
    c(rows = if (all(is.finite(fit$posterior))) min(colSums(fit$posterior))
             else NA_real_,
      ratio = fit$sigma / s_ls, p = p, pmin = pv,
      finite = all(is.finite(coef(fit))) && is.finite(fit$sigma))
}

scenario <- function(name, n, gen) {
    set.seed(20261224 + n)
    out <- t(vapply(seq_len(reps), function(r) { d <- gen(n); one(d$x, d$y) },
                    numeric(5L)))
    data.frame(scenario = name, n = n, out)
}

noise <- function(q) function(n)
    list(x = cbind(1, matrix(rnorm(n * q), n)), y = rnorm(n))
outlier <- function(size) function(n) {
    x <- cbind(1, runif(n, 0, 10))
    y <- 1 + 0.5 * x[, 2L] + rnorm(n)
    y[5L] <- size
    list(x = x, y = y)
}
regimes <- function(sd) function(n) {
    x <- runif(n, 0, 10)
    from1 <- runif(n) < plogis(-3 + 0.6 * x)
    y <- ifelse(from1, 1 + 1.5 * x, 9 - 0.8 * x) + rnorm(n, sd = sd)
    list(x = cbind(1, x), y = y)
}

t0 <- proc.time()[["elapsed"]]
res <- rbind(
    do.call(rbind, lapply(c(6, 8, 12, 20, 40), scenario, name = "noise p=2",
                          gen = noise(1))),
    do.call(rbind, lapply(c(8, 12, 20, 40), scenario, name = "noise p=3",
                          gen = noise(2))),
    do.call(rbind, lapply(c(30, 100), scenario, name = "outlier 1e4",
                          gen = outlier(1e4))),
    do.call(rbind, lapply(c(30, 100), scenario, name = "outlier 50",
                          gen = outlier(50))),
    do.call(rbind, lapply(c(20, 40, 100, 300), scenario,
                          name = "regimes sd 0.7", gen = regimes(0.7))),
    do.call(rbind, lapply(c(20, 100), scenario, name = "regimes sd 0.05",
                          gen = regimes(0.05))),
    do.call(rbind, lapply(c(20, 100), scenario, name = "regimes sd 0.005",
                          gen = regimes(0.005))))
cat(sprintf("%d fits in %.0f s\n\n", nrow(res), proc.time()[["elapsed"]] - t0))

flag <- function(r, a, b)
    !is.finite(r$rows) | r$rows < r$p + a | !(r$ratio >= b)
cat("share of fits flagged (a: posterior rows beyond p; b: sigma / s_ls)\n")
grid <- expand.grid(a = c(0.5, 1, 2, 3), b = c(0, 1e-4, 1e-2))
keys <- unique(res[c("scenario", "n")])
tab <- sapply(seq_len(nrow(grid)), function(g) vapply(seq_len(nrow(keys)),
    function(k) {
        r <- res[res$scenario == keys$scenario[k] & res$n == keys$n[k], ]
        mean(flag(r, grid$a[g], grid$b[g]))
    }, numeric(1L)))
colnames(tab) <- sprintf("a=%g,b=%g", grid$a, grid$b)
print(cbind(keys, round(tab, 3)), row.names = FALSE)

cat("\nnoise: share of all fits / of unflagged fits with a zero slope at p < 0.001\n")
nz <- keys[grepl("noise", keys$scenario), ]
tab2 <- sapply(seq_len(nrow(grid)), function(g) vapply(seq_len(nrow(nz)),
    function(k) {
        r <- res[res$scenario == nz$scenario[k] & res$n == nz$n[k], ]
        keep <- !flag(r, grid$a[g], grid$b[g])
        mean(r$pmin[keep] < 0.001, na.rm = TRUE)
    }, numeric(1L)))
colnames(tab2) <- colnames(tab)
all_fits <- vapply(seq_len(nrow(nz)), function(k) {
    r <- res[res$scenario == nz$scenario[k] & res$n == nz$n[k], ]
    mean(r$pmin < 0.001, na.rm = TRUE)
}, numeric(1L))
print(cbind(nz, all = round(all_fits, 3), round(tab2, 3)), row.names = FALSE)
cat("\nquantiles of posterior rows - p and of sigma / s_ls\n")
q <- do.call(rbind, lapply(seq_len(nrow(keys)), function(k) {
    r <- res[res$scenario == keys$scenario[k] & res$n == keys$n[k], ]
    c(quantile(r$rows - r$p, c(0.01, 0.1, 0.5), na.rm = TRUE),
      quantile(r$ratio, c(0.01, 0.1, 0.5), na.rm = TRUE))
}))
colnames(q) <- c("rows-p 1%", "10%", "50%", "ratio 1%", "10%", "50%")
print(cbind(keys, round(q, 3)), row.names = FALSE)
