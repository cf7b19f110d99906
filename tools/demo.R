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
print(fit)

# The experts' labels are arbitrary: match them to the truth.
b <- coef(fit)
g <- coef(fit, "gate")
t_b <- cbind(truth$expert1, truth$expert2)
swapped <- sum((b - t_b)^2) > sum((b[, 2:1] - t_b)^2)
if (swapped) {
    b <- b[, 2:1]
    g <- -g
    cat("(the fit's expert2 is the truth's expert 1: labels exchanged below)\n\n")
}

# The gate has its own intercept besides the (Intercept) covariate; the
# ridge penalty splits the log-odds intercept equally between the two, so
# the log-odds intercept is twice the (Intercept) gate coefficient.
tab <- data.frame(
    parameter = c("expert 1 intercept", "expert 1 slope",
                  "expert 2 intercept", "expert 2 slope",
                  "gate log-odds intercept (2 x gate (Intercept))",
                  "gate log-odds slope"),
    truth = c(truth$expert1, truth$expert2, truth$gate),
    estimate = c(b[, 1], b[, 2], 2 * g[["(Intercept)"]], g[["x"]]))
tab$estimate <- round(tab$estimate, 3)
cat("Truth beside estimate:\n")
print(tab, row.names = FALSE, right = FALSE)

# Each point in the colour of the expert whose line is closer to it.
f <- fitted(fit)
if (swapped) f <- f[, 2:1]
closer1 <- abs(dat$y - f[, 1]) <= abs(dat$y - f[, 2])
cols <- c("#D55E00", "#0072B2")
png_path <- file.path(out_dir, "ridge_moe_demo.png")
png(png_path, width = 900, height = 650, res = 110)
plot(dat$x, dat$y, pch = 19, cex = 0.7,
     col = ifelse(closer1, cols[1], cols[2]),
     xlab = "x", ylab = "y",
     main = "quorvane: two linear experts fitted by ridge_moe()")
abline(a = b[1, 1], b = b[2, 1], col = cols[1], lwd = 2.5)
abline(a = b[1, 2], b = b[2, 2], col = cols[2], lwd = 2.5)
abline(a = truth$expert1[1], b = truth$expert1[2], col = "grey30", lty = 2)
abline(a = truth$expert2[1], b = truth$expert2[2], col = "grey30", lty = 2)
line_label <- function(k)
    sprintf("expert %d: y = %.2f %s %.2f x", k, b[1, k],
            if (b[2, k] < 0) "-" else "+", abs(b[2, k]))
legend("topleft", bty = "n", cex = 0.85,
       legend = c(line_label(1), line_label(2), "true lines"),
       col = c(cols, "grey30"), lwd = c(2.5, 2.5, 1), lty = c(1, 1, 2))
invisible(dev.off())
cat("\nPlot written to", normalizePath(png_path), "\n")
