# predict() for a fit: the means, their standard errors and intervals,
# the new data's design, and its checks.

predict.ridge_moe <- function(object, newdata,
                              type = c("response", "experts", "gate",
                                       "posterior"),
                              y = NULL, na.action = na.pass, se.fit = FALSE,
                              interval = c("none", "confidence",
                                           "prediction"),
                              level = 0.95, ...)
{
    type <- check_choice(type, c("response", "experts", "gate", "posterior"),
                         "type")
    interval <- check_choice(interval, c("none", "confidence", "prediction"),
                             "interval")
    check_dots(...)
    level <- check_predict_request(type, se.fit, interval, level)
    # se.fit and the confidence interval need the covariance
    uncertain <- se.fit || interval == "confidence"
    new <- !missing(newdata) && !is.null(newdata)
    check_predict_args(object, type, y, na.action, new)
    if (interval == "prediction")
        check_computable(object, "quantile", "prediction intervals")
    if (!new && !uncertain && interval == "none") {
        v <- switch(type,
                    response = object$fitted.values,
                    experts = object$fitted.experts,
                    gate = object$gate_prob,
                    posterior = object$posterior)
        return(napredict(object$na.action, v))
    }
    if (!new) {
        # the fit's own rows: the design it keeps
        x <- fit_problem(object, paste0("predict() on the fit's own rows ",
                                        "with standard errors or ",
                                        "intervals"))$x
        nd <- list(x = x, offset = object$offset,
                   na.action = object$na.action)
    } else
        nd <- new_design(object, newdata, response = type == "posterior",
                         y = y, na.action = na.action)
    x <- nd$x
    experts <- c("expert1", "expert2")
    # Both experts' means carry the offset; the posterior is that of the
    # response less it.
    if (!is.null(nd$offset) && !is.null(nd$y)) nd$y <- nd$y - nd$offset
    if (type == "posterior") {
        ok <- stats::complete.cases(x) & !is.na(nd$y)
        v <- matrix(NA_real_, nrow(x), 2L)
        if (any(ok))
            v[ok, ] <- mixture_rows(x[ok, , drop = FALSE], nd$y[ok],
                                    object$coefficients, object$sigma,
                                    object$gate_split$intercept,
                                    object$gate_split$coef)$posterior
        dimnames(v) <- list(rownames(x), experts)
    } else {
        means <- x %*% object$coefficients
        if (!is.null(nd$offset)) means <- means + nd$offset
        dimnames(means) <- list(rownames(x), experts)
        eta <- gate_predictor(object, x)
        q0 <- stats::plogis(eta)
        prob <- cbind(expert1 = q0, expert2 = 1 - q0)
        rownames(prob) <- rownames(x)
        v <- switch(type, response = mixture_mean(prob, means),
                    experts = means, gate = prob)
    }
    if (uncertain || interval == "prediction") {
        se <- prediction_se(object, x, means, prob, eta, type)
        names(se$se) <- rownames(x)
        if (interval == "confidence")
            v <- prediction_interval(v, se, type, level)
        if (interval == "prediction")
            v <- mixture_interval(v, means, eta, se$rows,
                                  predictive_sigma(object, se$V), level)
        if (se.fit) {
            pad <- function(v) if (is.null(nd$na.action)) v
                               else napredict(nd$na.action, v)
            return(list(fit = pad(v), se.fit = pad(se$se),
                        residual.scale = object$sigma))
        }
    }
    if (!is.null(nd$na.action)) v <- napredict(nd$na.action, v)
    v
}

# What predict() is asked for beyond the type: se.fit, an interval and
# its level, checked together; returns the level.
check_predict_request <- function(type, se.fit, interval, level)
{
    if (!is.logical(se.fit) || length(se.fit) != 1L || is.na(se.fit))
        stop_arg("'se.fit' must be TRUE or FALSE, not ", describe(se.fit))
    if (interval == "prediction" && type != "response")
        stop_arg("interval = \"prediction\" is for type = \"response\" (a ",
                 "new observation's response), not type = \"", type, "\"")
    if (!se.fit && interval == "none") return(level)
    if (!type %in% c("response", "gate"))
        stop_arg("'se.fit' and 'interval' are available for type = ",
                 "\"response\" and type = \"gate\", not type = \"",
                 type, "\"")
    check_level(level)
}

# Delta-method standard errors of the mixture's mean (type "response") or
# of the gate probability of expert 1 (type "gate") at the rows of x, from
# the covariance of theta = (beta1, beta2, sigma, c, gate) on the data's
# scale; se_eta is that of the gate's linear predictor, from which the
# gate's interval is built.  With q0 = plogis(eta), eta = c + x'gate, and
# the mixture's mean m = q0 mu1 + q1 mu2,
#     dm/dbeta1 = q0 x,  dm/dbeta2 = q1 x,  dm/d(c, gate) = q0 q1 (mu1 - mu2) (1, x),
#     dq0/d(c, gate) = q0 q1 (1, x).
# NA, with a warning, where the rule of inference_barrier() withholds it.
prediction_se <- function(object, x, means, prob, eta, type)
{
    n <- nrow(x)
    parts <- inference_parts(object)
    if (!is.null(parts$barrier)) {
        warn_barrier(parts$barrier, "standard errors and intervals are")
        na <- rep(NA_real_, n)
        return(list(se = na, se_eta = na, eta = eta, means = means,
                    rows = list(v1 = na, v2 = na, c12 = na, ve = na,
                                c1e = na, c2e = na),
                    V = parts$Vtheta))
    }
    V <- parts$Vtheta
    p <- object$p
    gi <- theta_penalised(p)
    # columns of n entries, not recycled scalars: cbind() warns when it
    # recycles a scalar to no row at all
    z <- cbind(rep(1, n), x)
    Vg <- V[gi, gi, drop = FALSE]
    se_eta <- sqrt(pmax(rowSums((z %*% Vg) * z), 0))
    rows <- row_covariances(V, x, p)
    dq <- prob[, 1L] * prob[, 2L]
    if (type == "gate")
        return(list(se = dq * se_eta, se_eta = se_eta, eta = eta,
                    rows = rows, V = V))
    G <- cbind(prob[, 1L] * x, prob[, 2L] * x, double(n),
               (dq * (means[, 1L] - means[, 2L])) * z)
    list(se = sqrt(pmax(rowSums((G %*% V) * G), 0)), se_eta = se_eta,
         eta = eta, means = means, rows = rows, V = V)
}

# At each row of x, the covariances of the estimated experts' means
# mu1 = x'beta1, mu2 = x'beta2 and the gate's predictor eta = c + x'gate,
# from the covariance V of theta on the data's scale: their variances v1,
# v2, ve and covariances c12, c1e, c2e.
row_covariances <- function(V, x, p)
{
    i1 <- theta_beta1(p)
    i2 <- theta_beta2(p)
    gi <- theta_penalised(p)
    z <- cbind(rep(1, nrow(x)), x)
    quad <- function(a, b, A, B) rowSums((A %*% V[a, b, drop = FALSE]) * B)
    list(v1 = pmax(quad(i1, i1, x, x), 0), v2 = pmax(quad(i2, i2, x, x), 0),
         c12 = quad(i1, i2, x, x), ve = pmax(quad(gi, gi, z, z), 0),
         c1e = quad(i1, gi, x, z), c2e = quad(i2, gi, x, z))
}

# The sd of a new response about its expert's mean: sigma as the centre of
# its interval gives it (R/identifiable.R), the maximum-likelihood sd's
# shortfall made good, as lm() predicts with the residual sd on its degrees
# of freedom.
predictive_sigma <- function(object, V)
{
    k <- theta_sigma(object$p)
    se <- sqrt(V[k, k])
    if (!is.finite(se)) return(NA_real_)
    sigma_small_sample(object$sigma, se, object$n, object$p)$centre
}

# Gauss-Hermite nodes and weights for the expectation over a standard
# normal, E f(Z) = sum w f(z), from the eigenvalues of the Jacobi matrix of
# the Hermite polynomials (Golub and Welsch): exact for polynomials of
# degree below 2 m, and for the smooth functions of Z averaged below
# (plogis, pnorm) far inside the rounding at m = 32.
normal_nodes <- function(m = 32L)
{
    b <- sqrt(seq_len(m - 1L) / 2)
    J <- matrix(0, m, m)
    J[cbind(seq_len(m - 1L), seq_len(m - 1L) + 1L)] <- b
    J[cbind(seq_len(m - 1L) + 1L, seq_len(m - 1L))] <- b
    e <- eigen(J, symmetric = TRUE)
    list(z = sqrt(2) * e$values, w = e$vectors[1L, ]^2)
}

# The quantile at probability a of the mixtures sum_j W[, j] N(M[, j],
# S[, j]^2), one a row: Newton's method on the CDF, whose derivative is the
# mixture's density, kept inside the bracket of the components' own
# quantiles (as mixture_quantile() brackets its two) and halving it where
# a step would leave it; each step narrows the bracket to the side of the
# root it learns.  `start` (one a row, or NULL) is where Newton begins
# where it lies inside the bracket, else its middle.  It stops where the step falls below 1e-12 of the
# bracket's scale, far inside the nodes' own error.
normal_mix_quantile <- function(a, W, M, S, start = NULL)
{
    Q <- M + S * stats::qnorm(a)
    r <- seq_len(nrow(Q))
    lo <- Q[cbind(r, max.col(-Q, "first"))]
    hi <- Q[cbind(r, max.col(Q, "first"))]
    x <- lo + (hi - lo) / 2
    if (!is.null(start)) {
        inside <- is.finite(start) & start > lo & start < hi
        x[inside] <- start[inside]
    }
    tol <- 1e-12 * pmax(abs(lo), abs(hi), S[cbind(r, max.col(S, "first"))])
    active <- which(is.finite(lo) & is.finite(hi) & lo < hi)
    for (i in seq_len(200L)) {
        if (!length(active)) break
        xa <- x[active]
        u <- (xa - M[active, , drop = FALSE]) / S[active, , drop = FALSE]
        Wa <- W[active, , drop = FALSE]
        F <- rowSums(Wa * stats::pnorm(u))
        dens <- rowSums(Wa * stats::dnorm(u) / S[active, , drop = FALSE])
        below <- F < a
        l <- ifelse(below, xa, lo[active])
        h <- ifelse(below, hi[active], xa)
        nx <- xa - (F - a) / dens
        bad <- !is.finite(nx) | nx <= l | nx >= h
        nx[bad] <- l[bad] + (h[bad] - l[bad]) / 2
        lo[active] <- l
        hi[active] <- h
        x[active] <- nx
        done <- abs(nx - xa) <= tol[active] | h - l <= tol[active]
        active <- active[!done]
    }
    x
}

# fit, lwr, upr: for the gate, the Wald interval of the linear predictor
# carried through plogis(), so that it stays in (0, 1), as the probability
# of expert 1; for the mixture's mean m = q0 mu1 + q1 mu2 the quantiles of
# m(theta) for theta normal about the estimate with its covariance, as
# that interval of eta carries the normal interval through plogis().  The
# mean is linear in the experts' means but not in eta, and the symmetric
# interval m +- q se(m) of its linearisation covered 0.87 - 0.94 at n =
# 100 - 200 where the gate turns (bench/calibration/predict_coverage.R).
# Given eta, (mu1, mu2) is normal, so m is normal about
#     q(eta) E[mu1 | eta] + (1 - q(eta)) E[mu2 | eta]
# and m's distribution is the average of those normals over eta's, taken
# over eta's quantiles at the midpoints of `mean_nodes` equal steps of
# probability: where m's sd given eta is small its CDF given eta is near a
# step in eta, which Gauss-Hermite nodes miss and these resolve to half a
# step, 1 / (2 mean_nodes) in probability at worst.  Where eta is known
# (its variance 0) the interval is the normal one about m.
mean_nodes <- 400L

prediction_interval <- function(v, se, type, level)
{
    a <- (1 - level) / 2
    if (type == "response") {
        out <- cbind(fit = v, lwr = rep(NA_real_, length(v)),
                     upr = rep(NA_real_, length(v)))
        ok <- is.finite(se$se)
        if (any(ok)) {
            r <- lapply(se$rows, `[`, ok)
            mu <- se$means[ok, , drop = FALSE]
            gh <- list(z = stats::qnorm((seq_len(mean_nodes) - 0.5) /
                                        mean_nodes),
                       w = rep(1 / mean_nodes, mean_nodes))
            se_e <- sqrt(r$ve)
            known <- !(se_e > 0)
            se_e[known] <- 1
            dz <- outer(se_e, gh$z)
            q <- stats::plogis(se$eta[ok] + dz)
            q[known, ] <- stats::plogis(se$eta[ok][known])
            # the experts' means given eta, and their covariance
            b1 <- ifelse(known, 0, r$c1e / se_e)
            b2 <- ifelse(known, 0, r$c2e / se_e)
            m1 <- mu[, 1L] + b1 * gh$z[col(q)]
            m2 <- mu[, 2L] + b2 * gh$z[col(q)]
            s11 <- pmax(r$v1 - b1^2, 0)
            s22 <- pmax(r$v2 - b2^2, 0)
            s12 <- r$c12 - b1 * b2
            M <- q * m1 + (1 - q) * m2
            S <- sqrt(pmax(q^2 * s11 + 2 * q * (1 - q) * s12 +
                           (1 - q)^2 * s22, 0))
            W <- matrix(gh$w, nrow(q), ncol(q), byrow = TRUE)
            W[known, ] <- rep(c(1, double(ncol(q) - 1L)), each = sum(known))
            flat <- !(S > 0)
            S[flat] <- .Machine$double.xmin
            # in blocks of rows, so that the n x mean_nodes matrices stay
            # small; Newton starts from the symmetric interval's ends
            zq <- stats::qnorm(1 - a)
            m0 <- v[ok]
            s0 <- se$se[ok]
            lwr <- upr <- double(nrow(M))
            for (b in split(seq_len(nrow(M)), (seq_len(nrow(M)) - 1L) %/% 1000L)) {
                lwr[b] <- normal_mix_quantile(a, W[b, , drop = FALSE],
                                              M[b, , drop = FALSE],
                                              S[b, , drop = FALSE],
                                              m0[b] - zq * s0[b])
                upr[b] <- normal_mix_quantile(1 - a, W[b, , drop = FALSE],
                                              M[b, , drop = FALSE],
                                              S[b, , drop = FALSE],
                                              m0[b] + zq * s0[b])
            }
            out[ok, "lwr"] <- lwr
            out[ok, "upr"] <- upr
        }
        return(out)
    }
    q <- stats::qnorm(1 - a)
    eta <- se$eta
    out <- cbind(fit = v[, 1L], lwr = stats::plogis(eta - q * se$se_eta),
                 upr = stats::plogis(eta + q * se$se_eta))
    rownames(out) <- rownames(v)
    out
}

# fit, lwr, upr for a new observation at each row: the mean m and the
# quantiles at (1 - level)/2 and (1 + level)/2 of the predictive
# distribution, the mixture of the experts' normals with the estimates'
# uncertainty carried in: expert k's normal about its mean mu_k with
# variance sd^2 + var(mu_k) (sd the predictive sigma, predictive_sigma()),
# and the gate's probability of expert 1 averaged over the normal of its
# predictor eta, E plogis(eta), on Gauss-Hermite nodes.  Taking the
# parameters as known, the interval covered 0.932 - 0.946 at n = 100 -
# 200; with them 0.944 - 0.955 (bench/calibration/predict_coverage.R).  It
# draws no random numbers.  The log gate probabilities are summed on the
# log scale, so that rows far in the gate's tails keep their precision;
# where eta's variance is 0 they are plogis(eta)'s own, and with the
# experts' variances 0 and sd sigma the interval is the fitted mixture's.
mixture_interval <- function(m, means, eta, rows, sd, level)
{
    n <- length(eta)
    out <- cbind(fit = m, lwr = rep(NA_real_, length(m)),
                 upr = rep(NA_real_, length(m)))
    rownames(out) <- rownames(means)
    ok <- is.finite(rows$ve) & is.finite(rows$v1) & is.finite(rows$v2)
    if (!is.finite(sd) || !any(ok)) return(out)
    se_e <- sqrt(rows$ve[ok])
    e <- eta[ok]
    lq0 <- stats::plogis(e, log.p = TRUE)
    lq1 <- stats::plogis(-e, log.p = TRUE)
    spread <- se_e > 0
    if (any(spread)) {
        gh <- normal_nodes()
        lw <- log(gh$w)
        at <- e[spread] + outer(se_e[spread], gh$z)
        lse <- function(L) {
            top <- apply(L, 1L, max)
            top + log(rowSums(exp(L - top)))
        }
        lq0[spread] <- lse(stats::plogis(at, log.p = TRUE) +
                           rep(lw, each = sum(spread)))
        lq1[spread] <- lse(stats::plogis(-at, log.p = TRUE) +
                           rep(lw, each = sum(spread)))
    }
    s1 <- sqrt(sd^2 + rows$v1[ok])
    s2 <- sqrt(sd^2 + rows$v2[ok])
    a <- (1 - level) / 2
    end <- function(p) mixture_quantile(p, lq0, lq1, means[ok, 1L],
                                        means[ok, 2L], s1, s2)
    out[ok, "lwr"] <- end(a)
    out[ok, "upr"] <- end(1 - a)
    out
}

# The covariates (and, if asked, the response) of new data: a formula fit
# rebuilds its model matrix from the stored terms, levels and contrasts, as
# predict.lm does; a matrix fit takes a numeric matrix with its columns.
new_design <- function(object, newdata, response, y, na.action)
{
    p <- object$p
    if (is.null(object$terms)) {
        if (!is.matrix(newdata) || !is.numeric(newdata) ||
            is.object(newdata) || ncol(newdata) != p)
            stop_arg("'newdata' must be a numeric matrix with ", p,
                     " column", if (p != 1L) "s", " (as the fit's 'x'), not ",
                     describe(newdata))
        if (response) {
            if (is.null(y))
                stop_arg("type = \"posterior\" needs the response of ",
                         "'newdata': give it as 'y'")
            check_y(y, nrow(newdata))
            y <- as.vector(y)
        }
        return(check_newdata_matrix(newdata, object, y, na.action))
    }
    tt <- if (response) object$terms else stats::delete.response(object$terms)
    check_newdata_vars(tt, newdata)
    mf <- tryCatch(stats::model.frame(tt, newdata, na.action = na.action,
                                      xlev = object$xlevels),
                   error = function(e)
                       stop_arg("cannot build the model frame from ",
                                "'newdata'", if (response)
                                    " (type = \"posterior\" needs the response)",
                                ": ", conditionMessage(e)))
    if (!is.null(cl <- attr(tt, "dataClasses")))
        tryCatch(stats::.checkMFClasses(cl, mf), error = function(e)
            stop_arg("'newdata' does not match the fit's variables: ",
                     conditionMessage(e)))
    x <- stats::model.matrix(tt, mf, contrasts.arg = object$contrasts)
    check_newdata_design(x)
    list(x = x, y = if (response) as.vector(stats::model.response(mf)),
         offset = model.offset(mf), na.action = attr(mf, "na.action"))
}

# The arguments of predict() besides newdata, checked before any work.
check_predict_args <- function(object, type, y, na.action, new)
{
    if (!is.null(y) && type != "posterior")
        stop_arg("'y' is used only by type = \"posterior\", not by type = \"",
                 type, "\"")
    if (!is.null(y) && !new)
        stop_arg("'y' needs 'newdata': without it the posterior weights are ",
                 "those of the fit's own data")
    if (new && !is.function(na.action) &&
        !(is.character(na.action) && length(na.action) == 1L &&
          exists(na.action, mode = "function")))
        stop_arg("'na.action' must be a function or the name of one")
    check_computable(object, type, "predictions")
}

# A numeric matrix of new covariates for a fit from a matrix: its columns
# are taken by name where both have names, rows with missing values follow
# `na.action` (along with `y`), infinite values are refused.
check_newdata_matrix <- function(newdata, object, y, na.action)
{
    xnames <- rownames(object$coefficients)
    nn <- colnames(newdata)
    if (!is.null(nn) && !identical(nn, xnames)) {
        if (!setequal(nn, xnames) || anyDuplicated(nn))
            stop_arg("the columns of 'newdata' (",
                     paste0("'", nn, "'", collapse = ", "),
                     ") are not those of the fit (",
                     paste0("'", xnames, "'", collapse = ", "), ")")
        newdata <- newdata[, xnames, drop = FALSE]
    }
    if (any(is.infinite(newdata)))
        stop_arg("'newdata' contains infinite values")
    if (!is.null(y) && any(is.infinite(y)))
        stop_arg("'y' contains infinite values")
    if (!anyNA(newdata) && !anyNA(y))
        return(list(x = newdata, y = y))
    na_fun <- if (is.function(na.action)) na.action
              else get(na.action, mode = "function")
    d <- data.frame(row = seq_len(nrow(newdata)))
    d$x <- newdata
    if (!is.null(y)) d$y <- y
    d <- tryCatch(na_fun(d), error = function(e)
        stop_arg("'newdata'", if (!is.null(y)) " or 'y'", " has missing ",
                 "values and 'na.action' failed: ", conditionMessage(e)))
    list(x = d$x, y = d$y, na.action = attr(d, "na.action"))
}

# The model matrix of new data for a formula fit: infinite values are
# refused, with the variable's column named.
check_newdata_design <- function(x)
{
    bad <- colSums(is.infinite(x)) > 0
    if (any(bad))
        stop_arg("'newdata' gives infinite values in ",
                 paste0("'", colnames(x)[bad], "'", collapse = ", "))
    invisible()
}

# The variables a formula fit needs from new data.  model.frame() would
# take a variable that newdata lacks from the formula's environment (the
# fit's data, or an unrelated global of that name) without a word, so each
# must be a column of newdata; a constant of length 1 in that environment
# (a degree, a knot) may stay there.
check_newdata_vars <- function(tt, newdata)
{
    if (!is.list(newdata)) return(invisible())
    env <- environment(tt)
    vars <- all.vars(stats::delete.response(tt))
    # the response, where type = "posterior" keeps it in the terms
    response <- if (attr(tt, "response") > 0L)
        all.vars(attr(tt, "variables")[[2L]])
    vars <- union(response, vars)
    absent <- setdiff(vars, names(newdata))
    if (!is.null(env))
        absent <- absent[!vapply(absent, function(v)
            exists(v, envir = env) &&
                length(get(v, envir = env)) == 1L, logical(1L))]
    if (length(absent))
        stop_arg("'newdata' has no column ",
                 paste0("'", absent, "'", collapse = ", "),
                 ", which the fit's formula uses",
                 if (any(absent %in% response))
                     " (type = \"posterior\" needs the response)")
    invisible()
}
