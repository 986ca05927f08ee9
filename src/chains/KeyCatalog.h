// Descriptions of the effects property keys each stage reads: a name people can
// type, the value's kind and sensible range, and what it does. Built on the key
// tables the chains read (PlaybackKeys.h, PlaybackMFXKeys.h, CaptureKeys.h), so
// a key has one definition; nothing here changes what a chain does with a value.
// Developer programs use it to list settings and to take them by name.
//
// A row covers `count` keys with property ids `key.pid + i * stride`
// (i = 0..count-1); its name holds "{n}" where the number n = `first` + i goes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chains/CaptureKeys.h"
#include "chains/PlaybackKeys.h"
#include "chains/PlaybackMFXKeys.h"

namespace nv_catalog {

enum class ValueKind {
  Switch,    // VT_UI4, 0 off, anything else on
  Unsigned,  // VT_UI4
  Signed,    // VT_UI4 holding a signed 32-bit value in two's complement
  Text,      // VT_LPWSTR
};

struct KeyRow {
  const char* name;
  PROPERTYKEY key;
  ValueKind kind;
  int64_t min;  // Unsigned/Signed: accepted values; Text: at most `max` characters
  int64_t max;
  const char* meaning;
  uint32_t count = 1;
  uint32_t stride = 1;
  uint32_t first = 1;
};

struct StageKeys {
  const char* stage;  // "PlaybackEFX" ...
  const KeyRow* rows;
  size_t count;
};

inline constexpr int64_t kU32Max = 0xFFFFFFFFll;

// --- Render endpoint stage -----------------------------------------------------------
inline constexpr KeyRow kPlaybackEFX[] = {
    {"surround-upmix.enable", PKEY_RENDER_KUMORA_ENABLE, ValueKind::Switch, 0, 1, "two-to-eight channel upmix (8-channel streams)"},
    {"headphone-surround.enable", PKEY_RENDER_HALVORA_ENABLE, ValueKind::Switch, 0, 1, "headphone virtualiser (8-channel streams)"},
    {"headphone-surround.ctc-off", PKEY_RENDER_HALVORA_CTC, ValueKind::Switch, 0, 1, "1 switches crosstalk cancellation off"},
    {"headphone-surround.room", PKEY_RENDER_HALVORA_ROOM, ValueKind::Unsigned, 0, 2, "room model"},
    {"headphone-surround.speaker-angle", PKEY_RENDER_HALVORA_SPEAKERANGLE, ValueKind::Unsigned, 0, 3, "virtual speaker angle index (applied on change)"},
    {"headphone-surround.ctc-angle", PKEY_RENDER_HALVORA_CTCANGLE, ValueKind::Unsigned, 0, 4, "crosstalk-cancellation angle index"},
    {"headphone-surround.mode", PKEY_RENDER_HALVORA_MODE, ValueKind::Unsigned, 0, 1, "virtualiser mode"},
    {"headphone-surround.gain", PKEY_RENDER_HALVORA_GAIN, ValueKind::Unsigned, 0, 9, "output gain in dB"},
    {"speaker-shifter.enable", PKEY_RENDER_SPEAKERSHIFTER_ENABLE, ValueKind::Switch, 0, 1, "virtual speaker placement with HRTF (8-channel streams)"},
    {"speaker-shifter.angle{n}", PKEY_RENDER_SPEAKERSHIFTER_ANGLE(kSpeakerShifterAnglePidFirst), ValueKind::Unsigned, 0, 360,
     "azimuth + 180 degrees of speaker key n", kSpeakerShifterAnglePidLast - kSpeakerShifterAnglePidFirst + 1},
    {"speaker-shifter.distance{n}", PKEY_RENDER_SPEAKERSHIFTER_DISTANCE(kSpeakerShifterDistancePidFirst), ValueKind::Unsigned, 0, kU32Max,
     "distance of speaker key n (30 = unity gain, 0 = default)", kSpeakerShifterDistancePidLast - kSpeakerShifterDistancePidFirst + 1},
    {"head-tracking.enable", PKEY_RENDER_HEADTRACKING_ENABLE, ValueKind::Switch, 0, 1, "head-tracked rendering (8-channel streams)"},
    {"head-tracking.param96", PKEY_RENDER_HEADTRACKING_PARAM96, ValueKind::Unsigned, 0, kU32Max, "tracker parameter 96"},
    {"head-tracking.position-front", PKEY_RENDER_HEADTRACKING_POSITION_FRONT, ValueKind::Unsigned, 0, kU32Max, "listener position, front (default 1000)"},
    {"head-tracking.position-right", PKEY_RENDER_HEADTRACKING_POSITION_RIGHT, ValueKind::Unsigned, 0, kU32Max, "listener position, right (default 1000)"},
    {"head-tracking.position-top", PKEY_RENDER_HEADTRACKING_POSITION_TOP, ValueKind::Unsigned, 0, kU32Max, "listener position, top (default 1000)"},
    {"head-tracking.param103", PKEY_RENDER_HEADTRACKING_PARAM103, ValueKind::Unsigned, 0, kU32Max, "tracker parameter 103"},
    {"head-tracking.reverb", PKEY_RENDER_HEADTRACKING_REVERB_ENABLE, ValueKind::Switch, 0, 1, "tracker reverb"},
    {"head-tracking.reverb-config", PKEY_RENDER_HEADTRACKING_REVERB_CONFIG, ValueKind::Unsigned, 0, kU32Max, "tracker reverb configuration"},
    {"head-tracking.fusion-option", PKEY_RENDER_HEADTRACKING_FUSION_OPTION, ValueKind::Unsigned, 0, kU32Max, "sensor-fusion option (default 15)"},
    {"head-tracking.recalibrate", PKEY_RENDER_HEADTRACKING_RECALIBRATE, ValueKind::Switch, 0, 1, "1 asks for a recalibration (on change)"},
    {"head-tracking.tracking", PKEY_RENDER_HEADTRACKING_TRACKING, ValueKind::Switch, 0, 1, "sensor tracking"},
    {"rms-limiter.enable", PKEY_RENDER_VRMSLIMITER_ENABLE, ValueKind::Switch, 0, 1, "RMS limiter"},
    {"rms-limiter.level", PKEY_RENDER_VRMSLIMITER_LEVEL, ValueKind::Unsigned, 0, 100, "limit level in percent"},
    {"rms-limiter.window-ms", PKEY_RENDER_VRMSLIMITER_WINDOWTIME, ValueKind::Unsigned, 50, 200, "RMS window in ms"},
    {"rms-limiter.release-ms", PKEY_RENDER_VRMSLIMITER_RELEASETIME, ValueKind::Unsigned, 1000, 8000, "release time in ms"},
    {"rms-limiter.scale", PKEY_RENDER_VRMSLIMITER_SCALE, ValueKind::Unsigned, 0, 100, "scale in percent"},
    {"ai-render.tsr-enable", PKEY_RENDER_AI_TSR_ENABLE, ValueKind::Switch, 0, 1, "AI noise removal (outside service)"},
    {"ai-render.tse-enable", PKEY_RENDER_AI_TSE_ENABLE, ValueKind::Switch, 0, 1, "AI speech enhancement (outside service)"},
    {"ai-render.nr-level", PKEY_RENDER_AI_TSR_NR_LEVEL, ValueKind::Unsigned, 0, 40, "AI noise-removal depth"},
    {"ai-render.mute-level", PKEY_RENDER_AI_TSR_MUTE_LEVEL, ValueKind::Unsigned, 0, 1000, "AI mute level"},
    {"ai-render.tde-enable", PKEY_RENDER_AI_TSE_TDE_ENABLE, ValueKind::Switch, 0, 1, "AI speech enhancement, time-domain stage"},
};

// --- Render mode stage ---------------------------------------------------------------
inline constexpr KeyRow kPlaybackMFX[] = {
    {"parametric-eq.enable", PKEY_RENDER_EQ_ENABLE, ValueKind::Switch, 0, 1, "ten-band parametric equaliser"},
    {"parametric-eq.band{n}.gain", PKEY_RENDER_EQ_BANDS, ValueKind::Signed, -20, 20, "gain of band n in dB", 10},
    {"parametric-eq.band{n}.freq", {PKEY_RENDER_EQ_BANDS.fmtid, PKEY_RENDER_EQ_BANDS.pid + 10}, ValueKind::Unsigned, 20, 20000,
     "centre of band n in Hz (30, 60, ... 16000 when absent)", 10},
    {"parametric-eq.band{n}.q", {PKEY_RENDER_EQ_BANDS.fmtid, PKEY_RENDER_EQ_BANDS.pid + 20}, ValueKind::Unsigned, 5, 100,
     "Q of band n in tenths (14 when absent)", 10},
    {"parametric-eq.band{n}.kind", {PKEY_RENDER_EQ_BANDS.fmtid, PKEY_RENDER_EQ_BANDS.pid + 30}, ValueKind::Unsigned, 0, 5,
     "band n: 0 peaking, 1 low-pass, 2 high-pass, 3 notch, 4 low shelf, 5 high shelf", 10},
    {"channel-eq.enable", PKEY_RENDER_CHANNELEQ_ENABLE, ValueKind::Switch, 0, 1, "per-channel ten-band equaliser"},
    {"channel-eq.channel{n}", PKEY_RENDER_CHANNELEQ_CHANNEL, ValueKind::Text, 0, 256,
     "band gains of record n in dB, up to ten integers separated by ';' (-20..20)", 7},
    {"vocal-cancel.enable", PKEY_RENDER_VOCALCANCEL_ENABLE, ValueKind::Switch, 0, 1, "centre vocal removal"},
    {"vocal-cancel.level", PKEY_RENDER_VOCALCANCEL_LEVEL, ValueKind::Unsigned, 0, 100, "removal depth in percent"},
    {"key-shift.enable", PKEY_RENDER_KEYSHIFT_ENABLE, ValueKind::Switch, 0, 1, "pitch shifter"},
    {"key-shift.semitones", PKEY_RENDER_KEYSHIFT_KEY, ValueKind::Signed, -12, 12, "pitch shift in semitones"},
    {"reverb.enable", PKEY_RENDER_REVERB_ENABLE, ValueKind::Switch, 0, 1, "room reverb"},
    {"reverb.preset", PKEY_RENDER_REVERB_PRESET, ValueKind::Unsigned, 0, 27, "preset within the family (1 when absent)"},
    {"reverb.family", PKEY_RENDER_REVERB_FAMILY, ValueKind::Unsigned, 0, 2, "preset family"},
    {"bass-manager.enable", PKEY_RENDER_BASSMANAGER_ENABLE, ValueKind::Switch, 0, 1, "bass management (crossover to the low-frequency channel)"},
    {"bass-manager.crossover", PKEY_RENDER_BASSMANAGER_CROSSOVER, ValueKind::Unsigned, 40, 1000, "crossover frequency in Hz (100 when absent)"},
    {"bass-manager.speaker-flags", PKEY_RENDER_BASSMANAGER_SPEAKERFLAGS, ValueKind::Unsigned, 0, kU32Max, "speaker bit flags (small speakers)"},
    {"bass-manager.gain", PKEY_RENDER_BASSMANAGER_GAIN, ValueKind::Unsigned, 0, 24, "bass gain + 12 dB (12 = 0 dB)"},
    {"adaptive-volume.enable", PKEY_RENDER_ADAPTIVEVOLUME_ENABLE, ValueKind::Switch, 0, 1, "loudness levelling"},
    {"adaptive-volume.level", PKEY_RENDER_ADAPTIVEVOLUME_LEVEL, ValueKind::Unsigned, 0, 100, "target loudness (level x 0.2 - 37 dB)"},
    {"adaptive-volume.flag", PKEY_RENDER_ADAPTIVEVOLUME_FLAG, ValueKind::Unsigned, 0, 1, "levelling flag"},
    {"ai-effect.enable", PKEY_RENDER_AI_EFFECT_ENABLE, ValueKind::Switch, 0, 1, "AI noise reduction (outside service)"},
    {"ai-effect.nr-level", PKEY_RENDER_AI_NR_LEVEL, ValueKind::Unsigned, 0, kU32Max, "AI noise-reduction level"},
    {"ai-effect.param80", PKEY_RENDER_AI_PARAM80, ValueKind::Unsigned, 0, kU32Max, "AI parameter 80 (on change)"},
    {"ai-effect.dump", PKEY_RENDER_AI_DUMP_ENABLE, ValueKind::Switch, 0, 1, "AI render dump"},
    {"channel-swap.enable", PKEY_RENDER_SWAP_CHANNELS, ValueKind::Switch, 0, 1, "swaps the rear and side pairs (more than 4 output channels)"},
};

// --- Render stream stage ---------------------------------------------------------------
inline constexpr KeyRow kPlaybackSFX[] = {
    {"hf-enhancer.enable", PKEY_RENDER_GLINTRA_ENABLE, ValueKind::Switch, 0, 1, "high-frequency enhancer"},
    {"hf-enhancer.level", PKEY_RENDER_GLINTRA_LEVEL, ValueKind::Unsigned, 0, 10, "enhancer strength (7 when absent)"},
    {"speech-clarity.enable", PKEY_RENDER_OSTREL_ENABLE, ValueKind::Switch, 0, 1, "speech clarity"},
    {"speech-clarity.level", PKEY_RENDER_OSTREL_LEVEL, ValueKind::Unsigned, 0, 10, "clarity strength (7 when absent)"},
    {"speech-clarity.nr-level", PKEY_RENDER_OSTREL_NRLEVEL, ValueKind::Unsigned, 0, 20, "clarity noise reduction"},
    {"virtual-bass.enable", PKEY_RENDER_VIRTUALBASS_ENABLE, ValueKind::Switch, 0, 1, "virtual bass (harmonics of the low end)"},
    {"virtual-bass.algorithm", PKEY_RENDER_VIRTUALBASS_EFFECT, ValueKind::Unsigned, 0, 1, "0 multirate, 1 spectral"},
    {"virtual-bass.level", PKEY_RENDER_VIRTUALBASS_LEVEL, ValueKind::Unsigned, 0, 10, "virtual-bass strength"},
    {"virtual-bass.freq", PKEY_RENDER_VIRTUALBASS_FREQ, ValueKind::Unsigned, 100, 400, "cut-off in Hz"},
    {"virtual-bass.corner", PKEY_RENDER_VIRTUALBASS_CORNER, ValueKind::Unsigned, 0, 20000, "extra high-pass corner in Hz (0 none)"},
};

// --- Capture endpoint stage --------------------------------------------------------------
inline constexpr KeyRow kRecordingEFX[] = {
    {"mic-eq.enable", PKEY_CAPTURE_MICEQ_ENABLE, ValueKind::Switch, 0, 1, "microphone equaliser"},
    {"mic-eq.lpf-enable", PKEY_CAPTURE_MICEQ_LPF_ENABLE, ValueKind::Switch, 0, 1, "low-pass filter"},
    {"mic-eq.lpf-freq", PKEY_CAPTURE_MICEQ_LPF_FREQ, ValueKind::Unsigned, 30, 16000, "low-pass corner in Hz"},
    {"mic-eq.hpf-enable", PKEY_CAPTURE_MICEQ_HPF_ENABLE, ValueKind::Switch, 0, 1, "high-pass filter"},
    {"mic-eq.hpf-freq", PKEY_CAPTURE_MICEQ_HPF_FREQ, ValueKind::Unsigned, 30, 16000, "high-pass corner in Hz"},
    {"mic-eq.pregain", PKEY_CAPTURE_MICEQ_PREGAIN, ValueKind::Signed, -40, 40, "gain before the bands in dB"},
    {"mic-eq.band{n}.gain", PKEY_CAPTURE_MICEQ_BANDS, ValueKind::Signed, -20, 20,
     "gain of band n in dB (30, 60, 120, 250, 500, 1k, 2k, 4k, 8k, 16k Hz)", kMicEQBandCount},
    {"anti-clip.enable", PKEY_CAPTURE_ANTICLIP_ENABLE, ValueKind::Switch, 0, 1, "anti-clipping gain control"},
    {"anti-clip.decay", PKEY_CAPTURE_ANTICLIP_DECAYRATE, ValueKind::Unsigned, 80, 100, "gain decay per frame in percent"},
    {"anti-clip.max-gain", PKEY_CAPTURE_ANTICLIP_MAXGAIN, ValueKind::Unsigned, 3, 24, "largest gain in dB"},
};

// --- Capture mode stage ------------------------------------------------------------------
inline constexpr KeyRow kRecordingMFX[] = {
    {"headset-nc.enable", PKEY_CAPTURE_ENC_ENABLE, ValueKind::Switch, 0, 1, "dual-microphone headset noise cancellation"},
    {"noise-reduction.enable", PKEY_CAPTURE_NR_ENABLE, ValueKind::Switch, 0, 1, "noise reduction"},
    {"noise-reduction.level", PKEY_CAPTURE_NR_LEVEL, ValueKind::Unsigned, 6, 40, "noise-reduction depth in dB"},
    {"echo-cancel.enable", PKEY_CAPTURE_AEC_ENABLE, ValueKind::Switch, 0, 1, "acoustic echo cancellation"},
    {"echo-cancel.level", PKEY_CAPTURE_AEC_LEVEL, ValueKind::Unsigned, 6, 40, "echo suppression in dB"},
    {"echo-cancel.tail", PKEY_CAPTURE_AEC_TAIL, ValueKind::Unsigned, 1, 1023, "echo tail in units of 16 samples"},
    {"mic-array.enable", PKEY_CAPTURE_MICARRAY_ENABLE, ValueKind::Switch, 0, 1, "two-microphone beam former"},
    {"mic-array.level", PKEY_CAPTURE_MICARRAY_LEVEL, ValueKind::Signed, INT32_MIN, INT32_MAX, "array level"},
    {"mic-array.mic-distance", PKEY_CAPTURE_MICARRAY_MICDISTANCE, ValueKind::Signed, INT32_MIN, INT32_MAX, "microphone spacing"},
    {"mic-array.beam-width", PKEY_CAPTURE_MICARRAY_BEAMWIDTH, ValueKind::Signed, INT32_MIN, INT32_MAX, "beam width"},
    {"echo-cancel.dump", PKEY_CAPTURE_AEC_DUMP_ENABLE, ValueKind::Switch, 0, 1, "echo-canceller dump files"},
    {"noise-reduction.hd", PKEY_CAPTURE_HDNR_ENABLE, ValueKind::Switch, 0, 1, "high-definition noise reduction"},
    {"vocal-drc.compressor", PKEY_CAPTURE_VOCALDRC_ENABLECOMPRESSOR, ValueKind::Switch, 0, 1, "vocal compressor"},
    {"vocal-drc.threshold", PKEY_CAPTURE_VOCALDRC_PEAKLEVELTHRESHOLD, ValueKind::Unsigned, 6, 40, "compressor threshold, -value dB"},
    {"vocal-drc.ratio", PKEY_CAPTURE_VOCALDRC_COMPRESSORRATIO, ValueKind::Unsigned, 4, 10, "compression ratio"},
    {"vocal-drc.knee", PKEY_CAPTURE_VOCALDRC_SOFTKNEEWIDTH, ValueKind::Unsigned, 1, 40, "soft-knee width in dB"},
    {"vocal-drc.attack-ms", PKEY_CAPTURE_VOCALDRC_COMPRESSORATTACKTIME, ValueKind::Unsigned, 2, 10, "compressor attack in ms"},
    {"vocal-drc.release-ms", PKEY_CAPTURE_VOCALDRC_COMPRESSORRELEASETIME, ValueKind::Unsigned, 100, 500, "compressor release in ms"},
    {"vocal-drc.makeup", PKEY_CAPTURE_VOCALDRC_MAKEUPGAIN, ValueKind::Unsigned, 0, 40, "make-up gain in dB"},
    {"vocal-drc.gate", PKEY_CAPTURE_VOCALDRC_ENABLENOISEGATE, ValueKind::Switch, 0, 1, "noise gate"},
    {"vocal-drc.gate-threshold", PKEY_CAPTURE_VOCALDRC_NOISEGATETH, ValueKind::Unsigned, 30, 60, "gate threshold, -value dB"},
    {"vocal-drc.gate-depth", PKEY_CAPTURE_VOCALDRC_TARGETNOISEGATEDGAIN, ValueKind::Unsigned, 6, 40, "gated gain, -value dB"},
    {"vocal-drc.gate-attack-ms", PKEY_CAPTURE_VOCALDRC_NOISEGATEATTACKTIME, ValueKind::Unsigned, 50, 200, "gate attack in ms"},
    {"vocal-drc.gate-release-ms", PKEY_CAPTURE_VOCALDRC_NOISEGATERELEASETIME, ValueKind::Unsigned, 50, 200, "gate release in ms"},
    {"ai-capture.nr-enable", PKEY_CAPTURE_AI_NR_ENABLE, ValueKind::Switch, 0, 1, "AI noise reduction (outside service)"},
    {"ai-capture.aec-enable", PKEY_CAPTURE_AI_AEC_ENABLE, ValueKind::Switch, 0, 1, "AI echo cancellation (outside service)"},
    {"ai-capture.mic-array-enable", PKEY_CAPTURE_AI_MICARRAY_ENABLE, ValueKind::Switch, 0, 1, "AI microphone array (outside service)"},
    {"ai-capture.param75", PKEY_CAPTURE_AI_PARAM75, ValueKind::Unsigned, 0, kU32Max, "AI parameter 75"},
    {"ai-capture.param76", PKEY_CAPTURE_AI_PARAM76, ValueKind::Unsigned, 0, kU32Max, "AI parameter 76"},
    {"ai-capture.nr-level", PKEY_CAPTURE_AI_NR_LEVEL, ValueKind::Unsigned, 0, kU32Max, "AI noise-reduction level"},
    {"ai-capture.param77", PKEY_CAPTURE_AI_PARAM77, ValueKind::Unsigned, 0, kU32Max, "AI parameter 77"},
    {"ai-capture.param80", PKEY_CAPTURE_AI_PARAM80, ValueKind::Unsigned, 0, kU32Max, "AI parameter 80"},
    {"ai-capture.aec-delay", PKEY_CAPTURE_AI_AEC_DELAY, ValueKind::Unsigned, 0, kU32Max, "AI echo-cancellation delay"},
    {"ai-capture.param82", PKEY_CAPTURE_AI_PARAM82, ValueKind::Unsigned, 0, kU32Max, "AI parameter 82"},
    {"voice-conversion.enable", PKEY_CAPTURE_AI_SYLVETH_ENABLE, ValueKind::Switch, 0, 1, "AI voice conversion (outside service)"},
    {"voice-conversion.target", PKEY_CAPTURE_AI_SYLVETH_TARGET_INDEX, ValueKind::Unsigned, 0, kU32Max, "target voice index"},
    {"voice-conversion.pitch", PKEY_CAPTURE_AI_SYLVETH_PITCH, ValueKind::Signed, INT32_MIN, INT32_MAX, "pitch x 10"},
    {"voice-conversion.inference-mode", PKEY_CAPTURE_AI_SYLVETH_INFMODE, ValueKind::Unsigned, 0, kU32Max, "inference mode"},
    {"voice-conversion.debug-mode", PKEY_CAPTURE_AI_SYLVETH_DEBUGMODE, ValueKind::Unsigned, 0, kU32Max, "debug mode"},
    {"mic-echo.enable", PKEY_CAPTURE_MICECHO_ENABLE, ValueKind::Switch, 0, 1, "microphone echo (reverb on the voice)"},
    {"mic-echo.level", PKEY_CAPTURE_MICECHO_LEVEL, ValueKind::Signed, -100, 100, "echo (reverb) level in whole dB"},
    {"voice-changer.enable", PKEY_CAPTURE_SYLVETH_ENABLE, ValueKind::Switch, 0, 1, "voice changer"},
    {"voice-changer.preset", PKEY_CAPTURE_SYLVETH_PRESET, ValueKind::Unsigned, 0, 3, "voice-changer preset"},
    {"vocal-effect.enable", PKEY_CAPTURE_VOCALEFFECT_ENABLE, ValueKind::Switch, 0, 1, "vocal effect"},
    {"vocal-effect.level", PKEY_CAPTURE_VOCALEFFECT_LEVEL, ValueKind::Unsigned, 0, 100, "vocal-effect level in percent"},
};

// Every stage in class order (PlaybackEFX, PlaybackMFX, PlaybackSFX, RecordingEFX, RecordingMFX).
inline constexpr StageKeys kStages[] = {
    {"PlaybackEFX", kPlaybackEFX, sizeof(kPlaybackEFX) / sizeof(kPlaybackEFX[0])},
    {"PlaybackMFX", kPlaybackMFX, sizeof(kPlaybackMFX) / sizeof(kPlaybackMFX[0])},
    {"PlaybackSFX", kPlaybackSFX, sizeof(kPlaybackSFX) / sizeof(kPlaybackSFX[0])},
    {"RecordingEFX", kRecordingEFX, sizeof(kRecordingEFX) / sizeof(kRecordingEFX[0])},
    {"RecordingMFX", kRecordingMFX, sizeof(kRecordingMFX) / sizeof(kRecordingMFX[0])},
};

// The property key of entry i of the row.
constexpr PROPERTYKEY RowKey(const KeyRow& row, uint32_t i) { return {row.key.fmtid, row.key.pid + i * row.stride}; }

}  // namespace nv_catalog
