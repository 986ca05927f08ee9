// Frequency response of a stage: an exponential sine sweep goes through the
// stage after a short silence, and the transfer function of every output channel
// is the ratio of the output's and the sweep's Fourier transforms over the sweep
// and a tail, taken at 24 frequencies per octave. Magnitude in dB and phase in
// degrees (the phase includes the stage's delay). Exact for a linear,
// time-invariant stage whose response dies out within the tail; a level-
// dependent stage (limiter, gate, levelling) is measured at the sweep's level.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct ResponseRequest {
  uint32_t rate = 48000;
  uint32_t inChannels = 2;
  uint32_t outChannels = 2;
  int drive = -1;          // input channel carrying the sweep; -1: every input channel
  double seconds = 2.0;    // sweep length
  double level = 0.25;     // sweep amplitude
  double tailSeconds = 0.5;
  double preRollSeconds = 0.25;
};

struct ResponsePoint {
  double hz;
  std::vector<double> db;   // per output channel
  std::vector<double> deg;  // per output channel, -180..180
};

// Runs frames of interleaved input through the stage, giving frames x output channels samples.
using StageFn = std::function<bool(const float* in, size_t frames, std::vector<float>* out)>;

// Feeds the excitation in blocks of blockFrames and measures; false when the stage fails.
bool MeasureResponse(const ResponseRequest& request, size_t blockFrames, const StageFn& stage,
                     std::vector<ResponsePoint>* points);

// Writes the points as CSV ("frequency_hz,out0_db,out0_deg,..."), after '#' comment lines.
bool WriteResponseCsv(const std::string& path, const std::vector<std::string>& comments,
                      const std::vector<ResponsePoint>& points, std::string* error);
