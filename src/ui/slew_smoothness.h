#pragma once

// Attack Smoothness, the slew panel's one simple control: a step from 0 to 100 stands for five
// limiter values along a fixed curve, and the five values map back to the step whose limiter
// answers a unit step most alike, judged by the lag area at the rate the force output runs.

struct MainWindowForm;

struct SlewParams
{
    double rise = 0.0;      // %/ms
    double fall = 0.0;      // %/ms
    double jerk = 0.0;      // %/ms²
    double softKnee = 0.0;  // %
    double smoothing = 0.0; // factor 0..1
    bool valid = false;
};

// The curve's values for step s (clamped to 0..100), stretched to the form's spin box ranges;
// invalid when one of the five value spin boxes is missing.
SlewParams slewParamsForSmoothness(const MainWindowForm& form, int s);

// The area between a unit step and the limiter's answer to it, in ms of full force, from rest at
// steps of dtMs. +infinity when dtMs is not in (0, 2560], or when the limiter has not reached
// full force within 2560 ms. The limiter sanitises the values itself.
double slewStepLagArea(const SlewParams& params, double dtMs);

// The step 0..100 whose curve area is nearest to targetArea; ties keep the lower step, infinite
// areas never win. An infinite target gives 100, a form without the five boxes 0.
int slewSmoothnessStepFor(const MainWindowForm& form, double targetArea, double dtMs);
