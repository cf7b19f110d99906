# The real data sets of ?quorvane_defaults: a regression on one to three
# covariates each, as list(formula, data).  Sourced from the repository
# root by bench/calibration/defaults_table.R and bench/perf/accelerate.R;
# needs mixtools and MASS.
defaults_sets <- function()
{
    data(NOdata, package = "mixtools", envir = environment())
    data(tonedata, package = "mixtools", envir = environment())
    list(
        faithful   = list(waiting ~ eruptions, faithful),
        mcycle     = list(accel ~ times, MASS::mcycle),
        NOdata     = list(Equivalence ~ NO, NOdata),
        iris       = list(Sepal.Width ~ Sepal.Length, iris),
        women      = list(weight ~ height, women),
        airquality = list(Ozone ~ Temp,
                          na.omit(airquality[c("Ozone", "Temp")])),
        mtcars     = list(mpg ~ wt + hp, mtcars),
        cars       = list(dist ~ speed, cars),
        Boston     = list(medv ~ lstat + rm, MASS::Boston),
        trees      = list(Volume ~ Girth + Height, trees),
        stackloss  = list(stack.loss ~ Air.Flow + Water.Temp + Acid.Conc.,
                          stackloss),
        tonedata   = list(tuned ~ stretchratio, tonedata),
        swiss      = list(Fertility ~ Education + Agriculture, swiss),
        LifeCycleSavings = list(sr ~ pop15 + ddpi, LifeCycleSavings),
        GAGurine   = list(GAG ~ Age, MASS::GAGurine),
        longley    = list(Employed ~ GNP, longley),
        pressure   = list(log(pressure) ~ temperature, pressure))
}
