# The penalised log-likelihoods after the screen's short runs (R/start.R),
# every candidate at once.
#
# A run returns the experts and the gate slopes; its objective needs the
# sd and gate intercept recovered from them (R/recover.R) and the
# log-likelihood (R/likelihood.R).  On the screen's few hundred rows those
# steps cost R's overhead per vector operation far more than arithmetic,
# so the candidates go through them together, one column of an m x K
# matrix each: the recovery's Newton iteration for every column in step,
# with each column's own arithmetic, step halving and stopping rule, and
# one pass of mixture_terms() over the matrices.  Every column's numbers
# are those that recover_sigma_intercept() and the fit's row pass give for
# its candidate alone.  A column whose iteration fails its test is solved
# again alone by recover_sigma_intercept(), which then starts from the
# closer expert's residuals.

# The objectives of the runs `outs` (the routine's output buffers, NULL
# for a run that failed) from starts `starts` on problem `prob`: NA where a
# run ended non-finite, Inf where its experts fit the data exactly.
screen_objectives <- function(prob, starts, outs)
{
    obj <- rep(NA_real_, length(outs))
    ok <- which(vapply(outs, function(o)
        !is.null(o) && all(is.finite(o$out_beta)) &&
            all(is.finite(o$out_gate_coef)), NA))
    if (!length(ok)) return(obj)
    p <- prob$p
    n <- prob$n
    y <- prob$y
    k <- length(ok)
    betas <- lapply(outs[ok], function(o) matrix(o$out_beta, p, 2L,
                                                 byrow = TRUE))
    gates <- lapply(outs[ok], function(o) o$out_gate_coef)
    lin <- prob$x %*% do.call(cbind, Map(cbind, betas, gates))
    cols <- 3L * (seq_len(k) - 1L)
    mu1 <- lin[, cols + 1L, drop = FALSE]
    mu2 <- lin[, cols + 2L, drop = FALSE]
    slope <- lin[, cols + 3L, drop = FALSE]
    sigma0 <- vapply(starts[ok], function(s) s$sigma, 0)
    c0 <- vapply(starts[ok], function(s) s$gate_intercept, 0)
    rec <- recover_columns(mu1, mu2, slope, y, gates, prob$lambda, prob$span,
                           sigma0, c0)
    for (j in which(!rec$done)) {
        one <- recover_sigma_intercept(lin[, cols[j] + 1:3], y, gates[[j]],
                                       prob$lambda, span = prob$span,
                                       sigma = sigma0[j], c = c0[j])
        rec$sigma[j] <- one$sigma
        rec$c[j] <- one$c
    }
    exact <- vapply(seq_len(k), function(j)
        exact_fit(prob$x, y, betas[[j]], rec$sigma[j], prob$y_rms), NA)
    tm <- mixture_terms(mu1, mu2, slope + rep(rec$c, each = n), y,
                        matrix(rec$sigma, n, k, byrow = TRUE))
    pen <- vapply(seq_len(k), function(j)
        penalised_objective(0, rec$c[j], gates[[j]], prob$lambda), 0)
    v <- colSums(tm$l) + pen
    v[is.nan(v)] <- NA_real_
    v[exact] <- Inf
    obj[ok] <- v
    obj
}

# recover_sigma_intercept() for K candidates at once, on one chunk of rows:
# expert means mu1, mu2 and gate slope predictors (n x K each), response
# y, gate slopes `gates` (a list of K), and the starts' sigma and c.
# Returns each column's sigma, c and whether its iteration met its test.
recover_columns <- function(mu1, mu2, slope, y, gates, lambda, span,
                            sigma, c, maxit = 100L)
{
    n <- nrow(mu1)
    k <- ncol(mu1)
    fixed_c <- !is.null(span)
    if (fixed_c) c <- vapply(gates, function(g) sum(span * g), 0)
    e1 <- y - mu1
    e2 <- y - mu2
    e2sq <- e2 * e2
    D <- e1 * e1 - e2sq
    D2 <- D * D
    e2sum <- colSums(e2sq)
    eta <- if (fixed_c) slope + rep(c, each = n) else slope
    usable <- is.finite(sigma) & sigma > 0
    v <- ifelse(usable, sigma * sigma, colSums(pmin(e2sq, e2sq + D)) / n)
    v[!is.finite(v) | v <= 0] <- 1

    # The equations at (v, c) of columns `j`: rows F1, F2, dF1/dv, dF1/dc,
    # dF2/dv, dF2/dc of a 6 x length(j) matrix, as recover_sigma_intercept()
    # forms them.
    equations <- function(j, v, c) {
        Dj <- D[, j, drop = FALSE]
        ej <- eta[, j, drop = FALSE]
        a <- (if (fixed_c) ej else ej + rep(c, each = n)) -
            Dj / rep(2 * v, each = n)
        r1 <- stats::plogis(a)
        r12 <- r1 * (1 - r1)
        s1 <- e2sum[j] + colSums(r1 * Dj)
        s2 <- colSums(r12 * D2[, j, drop = FALSE])
        if (fixed_c)
            return(rbind(v - s1 / n, 0, 1 - s2 / (2 * v * v * n), 0, 0, 0))
        q1 <- stats::plogis(ej + rep(c, each = n))
        s3 <- colSums(r1 - q1)
        s4 <- colSums(r12 * Dj)
        s5 <- colSums(r12 - q1 * (1 - q1))
        rbind(v - s1 / n, s3 - lambda * c, 1 - s2 / (2 * v * v * n),
              -s4 / n, s4 / (2 * v * v), s5 - lambda)
    }
    v_unit <- v
    merit <- function(eq, j) (eq[1L, ] / v_unit[j])^2 + (eq[2L, ] / n)^2

    eq <- equations(seq_len(k), v, c)
    done <- logical(k)
    iter <- integer(k)
    live <- iter < maxit
    while (any(live)) {
        act <- which(live)
        iter[act] <- iter[act] + 1L
        step <- vapply(act, function(j) {
            s <- if (fixed_c) c(eq[1L, j] / eq[3L, j], 0)
                 else tryCatch(solve(matrix(eq[3:6, j], 2L, 2L, byrow = TRUE),
                                     eq[1:2, j]),
                               error = function(e) c(NaN, NaN))
            if (any(!is.finite(s))) s <- c(eq[1L, j], 0)
            s
        }, double(2L))
        tiny <- abs(step[1L, ]) <= 1e-13 * v[act] &
            abs(step[2L, ]) <= 1e-13 * (1 + abs(c[act]))
        fin <- act[tiny]
        v[fin] <- v[fin] - step[1L, tiny]
        c[fin] <- c[fin] - step[2L, tiny]
        done[fin] <- TRUE
        live[fin] <- FALSE
        act <- act[!tiny]
        step <- step[, !tiny, drop = FALSE]
        if (!length(act)) break
        m0 <- merit(eq[, act, drop = FALSE], act)
        f <- rep(1, length(act))
        v_new <- v[act]
        c_new <- c[act]
        eq_new <- eq[, act, drop = FALSE]
        search <- rep(TRUE, length(act))
        while (any(search)) {
            s <- which(search)
            vs <- v[act[s]] - f[s] * step[1L, s]
            cs <- c[act[s]] - f[s] * step[2L, s]
            good <- logical(length(s))
            pos <- which(vs > 0)
            if (length(pos)) {
                e <- equations(act[s[pos]], vs[pos], cs[pos])
                m1 <- merit(e, act[s[pos]])
                good[pos] <- is.finite(m1) & m1 <= m0[s[pos]]
                v_new[s[pos]] <- vs[pos]
                c_new[s[pos]] <- cs[pos]
                eq_new[, s[pos]] <- e
            }
            search[s[good]] <- FALSE
            bad <- s[!good]
            f[bad] <- f[bad] / 2
            search[bad[f[bad] < 1e-6]] <- FALSE
        }
        failed <- f < 1e-6
        live[act[failed]] <- FALSE
        moved <- !failed
        v[act[moved]] <- v_new[moved]
        c[act[moved]] <- c_new[moved]
        eq[, act[moved]] <- eq_new[, moved, drop = FALSE]
        live[act] <- live[act] & iter[act] < maxit
    }
    list(sigma = sqrt(v), c = c, done = done)
}
