/*
 * Computes biquad coefficients in closed form from a frequency, a sample rate and, where the
 * design takes one, a gain in dB. The designs keep no state and work in double; each hands its
 * terms, scaled so that a0 is 1, to Make, which narrows them to float. The formulas expect f above
 * 0 and below fs/2, where the tangent of half the angle is positive and finite. Peaking and the
 * second-order shelves switch formula between boost and cut, so that a cut undoes the boost of the
 * same size.
 */
#include "modules/EQDesign.h"

#include <cmath>
#include <numbers>

namespace nveq {
namespace {

constexpr double kPi = std::numbers::pi;

// The angle is rounded to float and widened again, so designs built on it differ in the last
// digits from those that use kPi * f / fs directly.
double Omega(double f, double fs) { return static_cast<double>(static_cast<float>(2.0 * kPi * f / fs)); }
double Gain(double db) { return std::pow(10.0, db / 20.0); }

BiquadCoefs Make(double b0, double b1, double b2, double a1, double a2) {
  BiquadCoefs c;
  c.b0 = static_cast<float>(b0);
  c.b1 = static_cast<float>(b1);
  c.b2 = static_cast<float>(b2);
  c.a1 = static_cast<float>(a1);
  c.a2 = static_cast<float>(a2);
  return c;
}

}  // namespace

BiquadCoefs Peaking(double f, double fs, double gainDb, double q) {
  const double w = Omega(f, fs);
  const double G = Gain(gainDb);
  double half = w / (2.0 * q);
  // With f = 20000, fs = 48000 and q = 0.5, half is 2.618 and is cut to 1.492, giving a = -0.854;
  // unlimited, a would be 3.73 and the filter would diverge.
  if (half > kMaxHalfBandwidth) half = kMaxHalfBandwidth;
  const double t = std::tan(half);
  const double a = gainDb >= 0.0 ? (1.0 - t) / (1.0 + t) : (G - t) / (G + t);
  // At the centre H is G - 1, so x + H(x) reaches G; at 0 dB c is 0 and numerator equals
  // denominator.
  const double c = (G - 1.0) * (1.0 - a) / 2.0;
  const double a1 = -std::cos(w) * (1.0 + a);
  const double a2 = a;
  // x + H(x): numerator (1 + a1 z^-1 + a2 z^-2) + c(1 - z^-2).
  return Make(1.0 + c, a1, a2 - c, a1, a2);
}

BiquadCoefs FirstOrderLowPass(double f, double fs, double gainDb) {
  const double t = std::tan(Omega(f, fs) / 2.0);
  const double a = (t - 1.0) / (t + 1.0);
  // The factor (1 + a) / 2 sets the gain at DC to G. At f = fs/4, t is 1, a is 0 and b is G/2.
  const double b = Gain(gainDb) * (1.0 + a) / 2.0;
  return Make(b, b, 0.0, a, 0.0);
}

BiquadCoefs FirstOrderHighPass(double f, double fs, double gainDb) {
  const double t = std::tan(Omega(f, fs) / 2.0);
  const double a = (t - 1.0) / (t + 1.0);
  const double b = Gain(gainDb) * (1.0 - a) / 2.0;
  return Make(b, -b, 0.0, a, 0.0);
}

BiquadCoefs Notch(double f, double fs) {
  const double t = std::tan(kPi * f / fs);
  const double t2 = t * t;
  const double D = 1.0 + t / 2.0 + t2;
  // At f the gain is (t/20) / (t/2) = 0.1; at DC and fs/2 it is 1.
  return Make((1.0 + t / 20.0 + t2) / D, 2.0 * (t2 - 1.0) / D, (1.0 - t / 20.0 + t2) / D, 2.0 * (t2 - 1.0) / D,
              (1.0 - t / 2.0 + t2) / D);
}

BiquadCoefs LowShelf(double f, double fs, double gainDb) {
  const double t = std::tan(kPi * f / fs);
  const double t2 = t * t;
  const double G = Gain(gainDb);
  if (G > 1.0) {
    const double D = 1.0 + 1.4 * t + t2;
    const double sg = std::sqrt(G);
    return Make((1.0 + 1.4 * sg * t + G * t2) / D, 2.0 * (G * t2 - 1.0) / D, (1.0 - 1.4 * sg * t + G * t2) / D,
                2.0 * (t2 - 1.0) / D, (1.0 - 1.4 * t + t2) / D);
  }
  // A gain of exactly 0 dB also lands here: V is 1 and numerator and denominator cancel.
  const double V = 1.0 / G;
  const double sv = std::sqrt(V);
  const double D = 1.0 + 1.4 * sv * t + V * t2;
  return Make((1.0 + 1.4 * t + t2) / D, 2.0 * (t2 - 1.0) / D, (1.0 - 1.4 * t + t2) / D, 2.0 * (V * t2 - 1.0) / D,
              (1.0 - 1.4 * sv * t + V * t2) / D);
}

BiquadCoefs HighShelf(double f, double fs, double gainDb) {
  const double t = std::tan(kPi * f / fs);
  const double t2 = t * t;
  const double G = Gain(gainDb);
  if (G > 1.0) {
    const double D = 1.0 + 1.4 * t + t2;
    const double sg = std::sqrt(G);
    return Make((G + 1.4 * sg * t + t2) / D, 2.0 * (t2 - G) / D, (G - 1.4 * sg * t + t2) / D, 2.0 * (t2 - 1.0) / D,
                (1.0 - 1.4 * t + t2) / D);
  }
  const double V = 1.0 / G;
  const double sv = std::sqrt(V);
  const double D = V + 1.4 * sv * t + t2;
  return Make((1.0 + 1.4 * t + t2) / D, 2.0 * (t2 - 1.0) / D, (1.0 - 1.4 * t + t2) / D, 2.0 * (t2 - V) / D,
              (V - 1.4 * sv * t + t2) / D);
}

BiquadCoefs FirstOrderLowShelfPart(double f, double fs, double gainDb) {
  const double t = std::tan(Omega(f, fs) / 2.0);
  const double a = (t - 1.0) / (t + 1.0);
  const double b = (Gain(gainDb) - 1.0) * (1.0 + a) / 2.0;
  return Make(b, b, 0.0, a, 0.0);
}

BiquadCoefs FirstOrderHighShelfPart(double f, double fs, double gainDb) {
  const double t = std::tan(Omega(f, fs) / 2.0);
  const double a = (t - 1.0) / (t + 1.0);
  // Here the gain G - 1 is reached at fs/2, while b and -b cancel at DC; a cut makes b negative.
  const double b = (Gain(gainDb) - 1.0) * (1.0 - a) / 2.0;
  return Make(b, -b, 0.0, a, 0.0);
}

BiquadCoefs ButterworthLowPass(double f, double fs) {
  const double w = Omega(f, fs);
  const double cw = std::cos(w);
  const double alpha = std::sin(w) / 1.414;
  const double D = 1.0 + alpha;
  return Make((1.0 - cw) / 2.0 / D, (1.0 - cw) / D, (1.0 - cw) / 2.0 / D, -2.0 * cw / D, (1.0 - alpha) / D);
}

BiquadCoefs ButterworthHighPass(double f, double fs) {
  const double w = Omega(f, fs);
  const double cw = std::cos(w);
  const double alpha = std::sin(w) / 1.414;
  const double D = 1.0 + alpha;
  return Make((1.0 + cw) / 2.0 / D, -(1.0 + cw) / D, (1.0 + cw) / 2.0 / D, -2.0 * cw / D, (1.0 - alpha) / D);
}

}  // namespace nveq
