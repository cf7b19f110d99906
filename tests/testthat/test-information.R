# The analytic score and information against finite differences of the
# penalised log-likelihood summed directly from dnorm() and plogis().

information_cases <- local({
    set.seed(7)
    n <- 40
    x1 <- runif(n, -2, 2)
    x2 <- rnorm(n)
    from1 <- runif(n) < plogis(0.5 + x1)
    y <- ifelse(from1, 1 + 2 * x1, -1 - x1 + 0.5 * x2) + rnorm(n, sd = 0.6)
    list(
        "two covariates, no intercept, lambda 0.5" = list(
            x = cbind(x1 = x1, x2 = x2), y = y, lambda = 0.5,
            theta = c(1.8, 0.1, -0.9, 0.4, 0.7, 0.3, 0.8, -0.2)),
        "intercept column and a slope, lambda 1" = list(
            x = cbind("(Intercept)" = 1, x1 = x1), y = y, lambda = 1,
            theta = c(0.9, 2.1, -1.2, -0.8, 0.65, 0.2, 0.25, 0.9)),
        "intercept column and a slope, lambda 0, away from the optimum" = list(
            x = cbind("(Intercept)" = 1, x1 = x1), y = y, lambda = 0,
            theta = c(0.5, 1.5, -0.5, -1.5, 1.1, -0.4, 0.3, 1.3)))
})

test_that("score and information match finite differences of the direct likelihood", {
    for (name in names(information_cases)) {
        case <- information_cases[[name]]
        p <- ncol(case$x)
        th <- case$theta
        f <- function(t) direct_objective(t, case$x, case$y, case$lambda)
        # chunk = 7 makes the 40 rows span six chunks, the last one short.
        par <- list(beta = cbind(th[1:p], th[p + 1:p]), sigma = th[2 * p + 1],
                    c = th[2 * p + 2], gate = th[2 * p + 2 + 1:p])
        got <- quorvane:::moe_information(case$x, case$y, par,
                                          lambda = case$lambda, chunk = 7L)
        one_chunk <- quorvane:::moe_information(case$x, case$y, par,
                                                lambda = case$lambda)
        g_num <- numeric_gradient(f, th)
        H_num <- numeric_hessian(f, th)
        expect_equal(unname(got$score), g_num, tolerance = 1e-7,
                     label = paste(name, "score"))
        expect_equal(unname(got$info), -H_num, tolerance = 1e-6,
                     label = paste(name, "information"))
        expect_equal(got, one_chunk, tolerance = 1e-12,
                     label = paste(name, "chunked against one chunk"))
        expect_true(isSymmetric(unname(got$info)), label = name)
    }
})

test_that("centres and scales give the information of the transformed covariates", {
    case <- information_cases[[2]]
    center <- c(0, 0.3)
    scale <- c(1, 1.7)
    xs <- sweep(sweep(case$x, 2, center), 2, scale, "/")
    par <- list(beta = cbind(c(1, 2), c(-1, -0.5)), sigma = 0.7, c = 0.2,
                gate = c(0.2, 0.8))
    args <- list(y = case$y, par = par, lambda = 1, chunk = 9L)
    expect_identical(do.call(quorvane:::moe_information,
                             c(list(x = case$x,
                                    scales = list(center = center,
                                                  scale = scale)), args)),
                     do.call(quorvane:::moe_information, c(list(x = xs), args)))
})
