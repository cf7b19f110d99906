# plot() of a fit: every panel draws, with one covariate and with several.

test_that("every which draws, with one and with several covariates", {
    d <- two_regimes(80, seed = 21)
    d$z <- rnorm(80)
    fits <- list(one = ridge_moe(y ~ x, data = d),
                 several = ridge_moe(y ~ x + z, data = d))
    file <- tempfile(fileext = ".pdf")
    on.exit(unlink(file))
    grDevices::pdf(file)
    on.exit(grDevices::dev.off(), add = TRUE, after = FALSE)
    for (nm in names(fits)) {
        for (w in 1:4) {
            before <- grDevices::recordPlot()
            expect_identical(plot(fits[[nm]], which = w), fits[[nm]],
                             label = paste(nm, w))
            expect_false(identical(grDevices::recordPlot(), before),
                         label = paste(nm, w))
        }
        expect_silent(plot(fits[[nm]], which = 1:4, ask = FALSE,
                           main = c("a", "b")))
    }
    expect_error(plot(fits$one, which = 5),
                 "'which' must hold numbers among 1 to 4, not 5", fixed = TRUE)
    expect_error(plot(fits$one, ask = NA), "'ask' must be TRUE or FALSE",
                 fixed = TRUE)
})
