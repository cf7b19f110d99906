// The host's normal density, taken from R's shared library.  Declared here
// rather than through <Rmath.h>, whose macros rename common words such as
// `beta`.
#ifndef QUORVANE_MODEL_DENSITY_H
#define QUORVANE_MODEL_DENSITY_H

extern "C" double Rf_dnorm4(double x, double mu, double sigma, int give_log);

#endif
