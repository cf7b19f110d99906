# The quorvane demo: a two-regime data set with a known truth, fitted by
# ridge_moe(), the truth printed beside the estimate, and a plot of the
# data with both fitted expert lines.
#
#   Rscript tools/demo.R [output directory]
library(quorvane)

args <- commandArgs(trailingOnly = TRUE)
out_dir <- if (length(args)) args[1] else "."
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)

# Truth.  Expert 1 rises, expert 2 falls; the gate hands large x to
# expert 1: P(expert 1 | x) = plogis(-4 + 0.8 x).
truth <- list(expert1 = c(1, 1.5), expert2 = c(9, -0.8),
              gate = c(-4, 0.8), sd = 0.7)
set.seed(20240611)
n <- 300
x <- runif(n, 0, 10)
from1 <- runif(n) < plogis(truth$gate[1] + truth$gate[2] * x)
mean_y <- ifelse(from1, truth$expert1[1] + truth$expert1[2] * x,
                 truth$expert2[1] + truth$expert2[2] * x)
dat <- data.frame(x = x, y = mean_y + rnorm(n, sd = truth$sd))
cat(sprintf("Simulated %d observations: %d from expert 1, %d from expert 2\n\n",
            n, sum(from1), sum(!from1)))

fit <- ridge_moe(y ~ x, data = dat)
print(summary(fit))

# The experts' labels are arbitrary: match them to the truth.
b <- coef(fit, "experts")
g <- coef(fit, "gate")
t_b <- cbind(truth$expert1, truth$expert2)
swapped <- sum((b - t_b)^2) > sum((b[, 2:1] - t_b)^2)
# coef(fit, "gate") holds the log-odds intercept whole.
gate <- c(g[["(Intercept)"]], g[["x"]])
if (swapped) {
    b <- b[, 2:1]
    gate <- -gate
    cat("(the fit's expert2 is the truth's expert 1: labels exchanged below)\n\n")
}
tab <- data.frame(
    parameter = c("expert 1 intercept", "expert 1 slope",
                  "expert 2 intercept", "expert 2 slope",
                  "gate log-odds intercept", "gate log-odds slope",
                  "error sd"),
    truth = c(truth$expert1, truth$expert2, truth$gate, truth$sd),
    estimate = c(b[, 1], b[, 2], gate, sigma(fit)))
tab$estimate <- round(tab$estimate, 3)
cat("Truth beside estimate:\n")
print(tab, row.names = FALSE, right = FALSE)

# The data coloured by posterior, with both experts' lines.
png_path <- file.path(out_dir, "ridge_moe_demo.png")
png(png_path, width = 900, height = 650, res = 110)
plot(fit)
abline(a = truth$expert1[1], b = truth$expert1[2], col = "grey30", lty = 2)
abline(a = truth$expert2[1], b = truth$expert2[2], col = "grey30", lty = 2)
legend("bottomright", bty = "n", lty = 2, col = "grey30",
       legend = "true expert lines")
invisible(dev.off())
cat("\nPlot written to", normalizePath(png_path), "(true lines dashed)\n")
