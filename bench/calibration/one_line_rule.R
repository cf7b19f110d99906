# The one-line note of summary() (R/identifiable.R), by simulation: how
# often it speaks on one-line data and is silent on two regimes, and how
# often summary() shows a gate slope "significant" at 5% without it.
# Default calls ridge_moe(y ~ ...), 2,000 data sets a cell unless given.
#   one line:  y = 2 + 0.5 x (+ 0.3 z) + N(0, 1), x ~ U(0, 10), z ~ N(0, 1)
#   regimes:   the two regimes of bench/calibration/sigma_coverage.R (sd 0.7), and the
#              same with the experts' sd 2.5 (overlapping)
# Columns: note = share of sets with the note; gate p < .05 = share with a
# gate slope p-value below 0.05; unflagged = share with such a p-value and
# no note (the misleading printout).
#
#   R_LIBS=build/rlib Rscript bench/calibration/one_line_rule.R [data sets] [cores]
library(quorvane)

args <- commandArgs(trailingOnly = TRUE)
nsim <- if (length(args) >= 1L) as.integer(args[1L]) else 2000L
cores <- if (length(args) >= 2L) as.integer(args[2L]) else
    max(1L, parallel::detectCores() - 1L)

make <- function(kind, n, two, sd)
{
    x <- runif(n, 0, 10)
    z <- rnorm(n)
    if (kind == "one line")
        y <- 2 + 0.5 * x + (if (two) 0.3 * z else 0) + rnorm(n)
    else {
        eta <- -3 + 0.6 * x + if (two) 0.5 * z else 0
        m1 <- 1 + 1.5 * x + if (two) 0.5 * z else 0
        m2 <- 9 - 0.8 * x - if (two) 0.5 * z else 0
        y <- ifelse(runif(n) < plogis(eta), m1, m2) + rnorm(n, sd = sd)
    }
    data.frame(x = x, z = z, y = y)
}

one <- function(seed, cell)
{
    set.seed(seed)
    d <- make(cell$kind, cell$n, cell$two, cell$sd)
    f <- suppressWarnings(ridge_moe(if (cell$two) y ~ x + z else y ~ x, d))
    s <- suppressWarnings(summary(f))
    g <- s$coefficients$gate
    p <- g[rownames(g) != "(Intercept)", 4L]
    c(note = !is.null(s$one_line), sig = any(p < 0.05, na.rm = TRUE))
}

cells <- rbind(
    expand.grid(kind = "one line", n = c(40, 100, 200, 500),
                two = c(FALSE, TRUE), sd = 1, stringsAsFactors = FALSE),
    expand.grid(kind = "regimes", n = c(100, 200, 500), two = c(FALSE, TRUE),
                sd = c(0.7, 2.5), stringsAsFactors = FALSE))
cat(sprintf("%d data sets a cell, %d cores\n\n", nsim, cores))
cat(sprintf("%-9s %5s %-9s %4s %7s %11s %10s\n", "data", "n", "model", "sd",
            "note", "gate p<.05", "unflagged"))
for (i in seq_len(nrow(cells))) {
    cell <- cells[i, ]
    r <- do.call(rbind, parallel::mclapply(1e6 * i + seq_len(nsim), one,
                                           cell = cell, mc.cores = cores))
    cat(sprintf("%-9s %5d %-9s %4.1f %7.3f %11.3f %10.3f\n", cell$kind, cell$n,
                if (cell$two) "y ~ x + z" else "y ~ x", cell$sd,
                mean(r[, "note"]), mean(r[, "sig"]),
                mean(r[, "sig"] & !r[, "note"])))
}
