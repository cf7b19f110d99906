# The package's compiled library: its one export, bit-identical results to
# the CMake build, and independence of calls made in forked workers.

so_path <- function() {
    file.path(system.file("libs", package = "quorvane"),
              paste0("quorvane", .Platform$dynlib.ext))
}

test_that("the library defines Ridge_MOE_EM and no other symbol", {
    skip_on_os(c("windows", "mac"))
    nm <- Sys.which("nm")
    skip_if(nm == "", "nm is not available")
    out <- system2(nm, c("-D", "--defined-only", shQuote(so_path())),
                   stdout = TRUE, stderr = TRUE)
    syms <- sub("^.* ", "", out[nzchar(out)])
    expect_identical(syms, "Ridge_MOE_EM")
})

# Argument sets for the raw routine: the worked example, its variants at
# the limits, and generated data sets of one to three covariates.
cross_cases <- function() {
    wex <- list(y = we$y, x = we$x, dims = c(4, 1, 0, 0, 0, 2, 100, 20),
                gate_icpt = 0, gate_coef = 0, beta1 = 0.5, beta2 = -0.5,
                sigma = 1, lambda = 1, tol = 1e-8)
    variant <- function(...) modifyList(wex, list(...))
    cases <- list(
        worked = wex,
        one_pass = variant(dims = c(4, 1, 0, 0, 0, 2, 1, 20)),
        tol_zero = variant(tol = 0),
        no_pass = variant(dims = c(4, 1, 0, 0, 0, 2, 0, 20)),
        no_gate_trial = variant(dims = c(4, 1, 0, 0, 0, 2, 100, 0)),
        dims_2_to_4_ignored = variant(dims = c(4, 1, -7, 123, -1, 2, 100, 20)),
        nan_response = variant(y = c(1.1, NaN, -3.2, -3.9)),
        sigma_zero = variant(sigma = 0),
        no_penalty = variant(lambda = 0))
    for (p in 1:3) {
        d <- two_regimes(120, seed = 100 + p)
        x <- cbind(1, d$x, if (p == 3) sin(d$x))[, seq_len(p), drop = FALSE]
        if (p == 1) x <- cbind(d$x)
        cases[[paste0("generated_p", p)]] <- list(
            y = d$y, x = x, dims = c(120, p, 0, 0, 0, 2, 200, 20),
            gate_icpt = 0.3, gate_coef = rep(-0.1, p),
            beta1 = seq(0.5, 1.5, length.out = p),
            beta2 = seq(-1, 1, length.out = p), sigma = 2, lambda = 0.5,
            tol = 1e-10)
    }
    # Outputs of 20 and 40 doubles: heap blocks of their own, which memcheck
    # watches when the suite runs under valgrind.
    set.seed(120)
    x20 <- cbind(1, matrix(rnorm(300 * 19), 300, 19))
    d <- two_regimes(300, seed = 120)
    cases$generated_p20 <- list(
        y = d$y + x20[, 2], x = x20, dims = c(300, 20, 0, 0, 0, 2, 50, 10),
        gate_icpt = 0, gate_coef = rep(0, 20), beta1 = c(1, rep(0.1, 19)),
        beta2 = c(9, rep(-0.1, 19)), sigma = 3, lambda = 1, tol = 1e-8)
    cases
}

test_that("the package library gives the CMake build's bits", {
    cmake_so <- Sys.getenv("QUORVANE_CMAKE_LIB", "")
    if (!nzchar(cmake_so)) {
        here <- normalizePath(file.path("..", "..", "build", "quorvane.so"),
                              mustWork = FALSE)
        if (file.exists(here)) cmake_so <- here
    }
    skip_if(!nzchar(cmake_so) || !file.exists(cmake_so),
            "no CMake build of quorvane.so (set QUORVANE_CMAKE_LIB)")
    # A copy under another name, so that the two libraries can be told apart.
    copy <- file.path(tempfile("quorvane_cmake_"), "quorvane_cmake.so")
    dir.create(dirname(copy))
    file.copy(cmake_so, copy)
    dll <- dyn.load(copy)
    on.exit(dyn.unload(copy), add = TRUE)
    for (name in names(cases <- cross_cases())) {
        args <- cases[[name]]
        ours <- do.call(raw_fit, args)
        theirs <- do.call(raw_fit, c(args, PACKAGE = "quorvane_cmake"))
        expect_true(same_bits(ours, theirs), label = name)
    }
})

test_that("fits in forked workers equal the serial fits", {
    skip_on_os("windows")
    skip_if_not_installed("parallel")
    data <- lapply(1:6, function(s) two_regimes(150 + 10 * s, seed = 200 + s))
    one <- function(d) {
        fit <- ridge_moe(y ~ x, data = d, control = list(tol = 1e-10))
        list(coef(fit, "experts"), coef(fit, "gate"))
    }
    serial <- lapply(data, one)
    forked <- parallel::mclapply(data, one, mc.cores = 2L,
                                 mc.preschedule = FALSE)
    expect_true(same_bits(forked, serial))
    expect_false(same_bits(serial[[1]], serial[[2]]))
})
