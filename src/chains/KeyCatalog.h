// Descriptions of the effects property keys each stage reads: a name people can
// type, the value's kind, the values the stage takes, what it does with others,
// the value it uses while the key is absent, and what the key does. Built on the
// key tables the chains read (PlaybackKeys.h, PlaybackMFXKeys.h, CaptureKeys.h),
// so a key has one definition; nothing here changes what a chain does with a
// value. Developer programs use it to list settings and to take them by name.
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

// Three of the four kinds share the storage type VT_UI4, so the type of a stored property cannot
// tell a switch from a quantity or a negative number. A program that shows or stores a value has
// to look at the row's kind first and convert by it.
enum class ValueKind {
  // The switch rows below all have the range 0..1, so KeyRow::Takes accepts just these two
  // numbers. Where a meaning says that any non-zero value is on, a stored 2 still switches the
  // effect on, although Takes(2) is false.
  Switch,    // VT_UI4, 0 off, 1 on (a stage that reads more values names them in the row's meaning)
  // Must be widened to int64_t as an unsigned number: 0xFFFFFFFF is 4294967295 here, not -1, and
  // is within range for the rows whose max is kU32Max.
  Unsigned,  // VT_UI4
  // The stored bits have to be read as int32_t before they are compared with the range. A pitch
  // shift of -3 is stored as 4294967293; taken as unsigned it would lie far above the row's max of
  // 12 and be refused.
  Signed,    // VT_UI4 holding a signed 32-bit value in two's complement
  // The range of such a row counts characters, so the number to hand to KeyRow::Takes is the
  // length of the text. The content, such as the separators and the gains in
  // channel-eq.channel{n}, is described in the meaning and checked by nothing here.
  Text,      // VT_LPWSTR
};

// What the stage does with a number outside min..max (or outside the value set).
enum class Outside {
  // What a row says unless it calls Clamped or IgnoredOutside. Example: rms-limiter.window-ms
  // takes 50..200, so a stored 300 leaves the window that was in force before.
  Refused,  // the module refuses it and keeps what it had
  // For the listener this ends like Refused, with the earlier value in force; the difference is
  // that the value never reaches the module. Example: echo-cancel.tail takes 1..1023, so a stored
  // 2000 is not passed on.
  Ignored,  // the chain does not send it: what was in force stays
  // Here the stored number and the one in force can differ. Example: key-shift.semitones has the
  // range -12..12, so a stored 15 acts as 12 while the property still reads 15.
  Clamped,  // the stage uses the nearest end of min..max
};

// An aggregate whose tables are written by position: name, key, kind, min, max, meaning and, for
// rows of several keys, count. Moving one of these fields or putting a new one between them shifts
// the values in the rows, so new fields belong behind them with a default value. The remaining
// fields are set by the chained calls further down. A row owns nothing: its pointers lead to
// string literals and constant arrays, so copying a row copies the pointers alone.
struct KeyRow {
  // For a row of several keys the number typed in place of "{n}" gives the entry as i = n - first.
  // Example: "parametric-eq.band3.gain" with first = 1 is entry 2. A plain text comparison with
  // the name therefore works just for rows of one key.
  const char* name;
  // The key of entry 0; RowKey works out the others, which share its fmtid. The equaliser rows
  // show the layout: gain starts at the base pid, frequency at base + 10, Q at base + 20 and kind
  // at base + 30, so the keys are grouped by quantity and not by band.
  PROPERTYKEY key;
  // Decides how min, max and defaultValue are to be read, and how a value is converted to and from
  // the stored property.
  ValueKind kind;
  // 64 bits wide because one type has to hold both negative limits such as -100 and the largest
  // unsigned limit, 4294967295; no 32-bit type covers both. Callers should widen a value before
  // comparing it for the same reason.
  int64_t min;  // Unsigned/Signed: the values that act; Text: at most `max` characters
  // Inclusive, like min. In a Clamped row the two are also the values that act in place of
  // anything beyond them. A Signed row with INT32_MIN and INT32_MAX states no limit beyond that of
  // the storage type.
  int64_t max;
  // Holds the conditions that the other fields cannot express, so passing Takes does not promise
  // that the number acts unchanged. Example: the equaliser row allows 20000 Hz but says that a
  // band goes to at most 0.49 x the rate, which is 15680 Hz for a 32000 Hz stream.
  const char* meaning;
  // Entries run from 0 to count - 1, and RowKey does not check the index. One step too far gives a
  // neighbour's key: entry 10 of parametric-eq.band{n}.gain is pid + 10, the frequency of band 1.
  // The count has to match the keys the chain reads.
  uint32_t count = 1;
  // Distance between the property ids of neighbouring entries. The tables below leave it at 1, for
  // keys that follow each other; with 4 the entries would lie at pid, pid + 4, pid + 8. A stride
  // of 0 would give every entry the same key.
  uint32_t stride = 1;
  // The number people type for entry 0. It changes the name alone, never the key: with first = 1,
  // n = 10 leads to i = 9. Both are unsigned, so an n below first has to be turned away before the
  // subtraction, which would otherwise wrap to a huge index.
  uint32_t first = 1;
  // Where set, the only values in min..max the stage takes (values[0..valueCount-1]).
  const int64_t* values = nullptr;
  // Belongs to values, and OneOf sets the two together. While values is null this count is not
  // looked at; with values set and a count of 0, Takes would refuse every number.
  uint32_t valueCount = 0;
  // Holds for numbers beyond the range and also for those inside it that are missing from the set.
  // Example: virtual-bass.freq has the range 100..400, yet 120 is not in its set, so it is refused
  // and the earlier cut-off stays.
  Outside outside = Outside::Refused;
  // The value the stage uses while the key is absent: `defaultValue` when
  // `hasDefault`, else (or for a row of several keys) `defaultText` says it.
  bool hasDefault = false;
  // Means something only while hasDefault is true. In rms-limiter.level it stays 0 because that
  // row has a default text; showing the 0 as its default would be wrong, as the text says 70 %. In
  // a row of several keys the number goes for each entry, such as 0 dB for all ten gains.
  int64_t defaultValue = 0;
  // Null in rows that give a number, so it has to be tested before it is printed. It serves where
  // one number does not do: entries with different defaults, a value set by the module or service
  // itself, or a key that is not sent at all while absent. Each row below calls either Default or
  // DefaultText, and none calls both.
  const char* defaultText = nullptr;
  // Read only when the stream starts (the lock): a change reaches the stage at the next start.
  bool atLock = false;

  // This and the next calls build a row step by step: each returns a changed copy, so they can be
  // chained on a temporary inside a constexpr table. Each sets fields of its own, so their order
  // in a chain makes no difference. The number v is not compared with min..max; a default outside
  // the range would compile.
  constexpr KeyRow Default(int64_t v) const {
    // The method is const and the table entries are constants, so the change goes into a copy.
    KeyRow r = *this;
    // Set together with the number, because a default of 0 could not otherwise be told from no
    // default.
    r.hasDefault = true;
    r.defaultValue = v;
    return r;
  }
  // Keeps the pointer and not the characters, so the text has to live as long as the row; the
  // string literals in the tables do. hasDefault stays as it was, which tells readers to use the
  // text instead of the number.
  constexpr KeyRow DefaultText(const char* t) const {
    KeyRow r = *this;
    r.defaultText = t;
    return r;
  }
  // For keys the stage reads at the lock and not on a change notification. Example: a new
  // virtual-bass.corner stored while a stream plays is heard only once the stream is started
  // again, so a program that sets it should say so.
  constexpr KeyRow AtLock() const {
    KeyRow r = *this;
    r.atLock = true;
    return r;
  }
  // Records what the stage does and changes no number itself; Takes stays strict. Example:
  // bass-manager.gain has the range 0..24, so Takes(30) is false, although a stored 30 acts as 24.
  // A caller that wants to accept such input has to look at outside as well.
  constexpr KeyRow Clamped() const {
    KeyRow r = *this;
    r.outside = Outside::Clamped;
    return r;
  }
  // For ranges that are enforced by the chain before the module is called. Example:
  // voice-changer.preset takes 0..3, so after a stored 4 the preset in force goes on. Like
  // Clamped, it sets the same field, so of the two calls in one chain the last would win.
  constexpr KeyRow IgnoredOutside() const {
    KeyRow r = *this;
    r.outside = Outside::Ignored;
    return r;
  }
  // Takes the array by reference so that the compiler works out N; the count then cannot disagree
  // with the array, as it could with a pointer and a separate number.
  template <size_t N>
  constexpr KeyRow OneOf(const int64_t (&v)[N]) const {
    KeyRow r = *this;
    // Only the address is kept, so the array must outlive the row. A constexpr row needs one with
    // static storage, which is why kVirtualBassFreqs stands at namespace scope and not inside the
    // table.
    r.values = v;
    // For kVirtualBassFreqs this is 7; adding a frequency to the array needs no other change here,
    // provided that it lies within the row's min..max.
    r.valueCount = static_cast<uint32_t>(N);
    return r;
  }
  // True when the stage takes v as it is (within min..max and the value set).
  constexpr bool Takes(int64_t v) const {
    // Comes first and holds for rows with a set too, so a set member beyond min..max would never
    // be taken. Both ends count as inside: for virtual-bass.freq 100 and 400 pass, 99 and 401 do
    // not.
    if (v < min || v > max) return false;
    // Without a set the range alone decides, which is the case for every row that does not call
    // OneOf.
    if (!values) return true;
    // Takes(250) on virtual-bass.freq passes the range, then meets 100, 150, 200 and finds 250 at
    // i = 3. Takes(120) passes the range as well but matches none of the seven entries. A value
    // that acts as another one, as 250 does for 300, still counts as taken.
    for (uint32_t i = 0; i < valueCount; ++i)
      if (values[i] == v) return true;
    // Reached by numbers that lie in the range but between the members of the set.
    return false;
  }
};

// Lets a program walk all stages in one loop although their tables are separate arrays of
// different lengths. It refers to the constant tables and owns nothing.
struct StageKeys {
  // The text a caller compares with to pick a stage. Row names are worth looking up within one
  // stage, as this struct is what ties a row to the stage that reads it; the row itself does not
  // say.
  const char* stage;  // "PlaybackEFX" ...
  // Points at the first row. The length of the array is lost in this pointer, so it can be used
  // only together with count.
  const KeyRow* rows;
  // Number of rows, not of keys: the parametric equaliser has 5 rows but 41 keys, one switch and
  // four quantities for ten bands. To visit every key, loop over the rows and then over each row's
  // own count. kStages works it out with sizeof, so a new row is included without a further edit.
  size_t count;
};

// The largest number a VT_UI4 can hold, 4294967295, written as a signed 64-bit constant to match
// KeyRow::max. As a row's max it means that the catalogue knows no upper limit, so no stored value
// is too large for Takes.
inline constexpr int64_t kU32Max = 0xFFFFFFFFll;

// The virtual-bass cut-off: 250 acts as 300 and 350 as 400.
inline constexpr int64_t kVirtualBassFreqs[] = {100, 150, 200, 250, 300, 350, 400};

// --- Render endpoint stage -----------------------------------------------------------
inline constexpr KeyRow kPlaybackEFX[] = {
    KeyRow{"surround-upmix.enable", PKEY_RENDER_KUMORA_ENABLE, ValueKind::Switch, 0, 1,
           "two-to-eight channel upmix (8-channel streams; any non-zero value is on)"}.Default(0),
    KeyRow{"headphone-surround.enable", PKEY_RENDER_HALVORA_ENABLE, ValueKind::Switch, 0, 1,
           "headphone virtualiser (8-channel streams; any non-zero value is on)"}.Default(0),
    KeyRow{"headphone-surround.ctc-off", PKEY_RENDER_HALVORA_CTC, ValueKind::Switch, 0, 1,
           "0 switches crosstalk cancellation on, any other value off"}
        .DefaultText("absent: crosstalk cancellation off"),
    KeyRow{"headphone-surround.room", PKEY_RENDER_HALVORA_ROOM, ValueKind::Unsigned, 0, 2, "room model"}.Default(1),
    KeyRow{"headphone-surround.speaker-angle", PKEY_RENDER_HALVORA_SPEAKERANGLE, ValueKind::Unsigned, 0, 3,
           "virtual speaker angle index (the index already in force is refused)"}.Default(3),
    KeyRow{"headphone-surround.ctc-angle", PKEY_RENDER_HALVORA_CTCANGLE, ValueKind::Unsigned, 0, 4,
           "crosstalk-cancellation angle index"}.IgnoredOutside().Default(4),
    KeyRow{"headphone-surround.mode", PKEY_RENDER_HALVORA_MODE, ValueKind::Unsigned, 0, 1,
           "virtualiser mode; sending it sets the output gain to 1.85 (5.3 dB)"}.IgnoredOutside().Default(0),
    KeyRow{"headphone-surround.gain", PKEY_RENDER_HALVORA_GAIN, ValueKind::Unsigned, 0, 9, "output gain in dB"}
        .DefaultText("1.2 (1.6 dB)"),
    KeyRow{"speaker-shifter.enable", PKEY_RENDER_SPEAKERSHIFTER_ENABLE, ValueKind::Switch, 0, 1,
           "virtual speaker placement with HRTF (8-channel streams; any non-zero value is on)"}.Default(0),
    KeyRow{"speaker-shifter.angle{n}", PKEY_RENDER_SPEAKERSHIFTER_ANGLE(kSpeakerShifterAnglePidFirst), ValueKind::Unsigned, 0, 360,
           "azimuth + 180 degrees of speaker n: 1 FL, 2 FC, 3 FR, 4 SR, 5 BR, 6 BL, 7 SL (the stage wraps any value)",
           kSpeakerShifterAnglePidLast - kSpeakerShifterAnglePidFirst + 1}
        .DefaultText("1 135, 2 180, 3 225, 4 270, 5 315, 6 45, 7 90 (the usual 7.1 places)"),
    KeyRow{"speaker-shifter.distance{n}", PKEY_RENDER_SPEAKERSHIFTER_DISTANCE(kSpeakerShifterDistancePidFirst), ValueKind::Unsigned, 0, kU32Max,
           "distance of speaker n: 8 FL, 9 FC, 10 FR, 11 SR, 12 BR, 13 BL, 14 SL, 15 LFE; gain (30 / distance)^2, "
           "at most 2.37, so distances below 20 sound alike; 0 is 30",
           kSpeakerShifterDistancePidLast - kSpeakerShifterDistancePidFirst + 1}
        .DefaultText("30 (unity gain)"),
    KeyRow{"head-tracking.enable", PKEY_RENDER_HEADTRACKING_ENABLE, ValueKind::Switch, 0, 1,
           "head-tracked rendering: no module in this build, nothing changes the sound"}.Default(0),
    KeyRow{"head-tracking.param96", PKEY_RENDER_HEADTRACKING_PARAM96, ValueKind::Unsigned, 0, kU32Max,
           "tracker parameter 96 (no module in this build)"}.DefaultText("not sent"),
    KeyRow{"head-tracking.position-front", PKEY_RENDER_HEADTRACKING_POSITION_FRONT, ValueKind::Unsigned, 0, kU32Max,
           "listener position, front (no module in this build)"}.DefaultText("not sent"),
    KeyRow{"head-tracking.position-right", PKEY_RENDER_HEADTRACKING_POSITION_RIGHT, ValueKind::Unsigned, 0, kU32Max,
           "listener position, right (no module in this build)"}.DefaultText("not sent"),
    KeyRow{"head-tracking.position-top", PKEY_RENDER_HEADTRACKING_POSITION_TOP, ValueKind::Unsigned, 0, kU32Max,
           "listener position, top (no module in this build)"}.DefaultText("not sent"),
    KeyRow{"head-tracking.param103", PKEY_RENDER_HEADTRACKING_PARAM103, ValueKind::Unsigned, 0, kU32Max,
           "tracker parameter 103 (no module in this build)"}.DefaultText("not sent"),
    KeyRow{"head-tracking.reverb", PKEY_RENDER_HEADTRACKING_REVERB_ENABLE, ValueKind::Switch, 0, 1,
           "tracker reverb (no module in this build)"}.DefaultText("not sent"),
    KeyRow{"head-tracking.reverb-config", PKEY_RENDER_HEADTRACKING_REVERB_CONFIG, ValueKind::Unsigned, 0, kU32Max,
           "tracker reverb configuration (no module in this build)"}.DefaultText("not sent"),
    KeyRow{"head-tracking.fusion-option", PKEY_RENDER_HEADTRACKING_FUSION_OPTION, ValueKind::Unsigned, 0, kU32Max,
           "sensor-fusion option (the sensor link opens no device in this build)"}.Default(15).AtLock(),
    KeyRow{"head-tracking.recalibrate", PKEY_RENDER_HEADTRACKING_RECALIBRATE, ValueKind::Switch, 0, 1,
           "1 asks for a recalibration (on change; no device in this build)"}.Default(0),
    KeyRow{"head-tracking.tracking", PKEY_RENDER_HEADTRACKING_TRACKING, ValueKind::Switch, 0, 1,
           "1 turns sensor tracking on (no device in this build)"}.Default(0),
    KeyRow{"rms-limiter.enable", PKEY_RENDER_VRMSLIMITER_ENABLE, ValueKind::Switch, 0, 1,
           "RMS limiter (any non-zero value is on)"}.Default(0),
    KeyRow{"rms-limiter.level", PKEY_RENDER_VRMSLIMITER_LEVEL, ValueKind::Unsigned, 0, 100,
           "limit level in percent, times scale / 100"}.DefaultText("70 % (unscaled)"),
    KeyRow{"rms-limiter.window-ms", PKEY_RENDER_VRMSLIMITER_WINDOWTIME, ValueKind::Unsigned, 50, 200, "RMS window in ms"}.Default(100),
    KeyRow{"rms-limiter.release-ms", PKEY_RENDER_VRMSLIMITER_RELEASETIME, ValueKind::Unsigned, 1000, 8000, "release time in ms"}
        .Default(4000),
    KeyRow{"rms-limiter.scale", PKEY_RENDER_VRMSLIMITER_SCALE, ValueKind::Unsigned, 0, 100,
           "scale of the level in percent (takes effect at the next level)"}.Default(91),
    KeyRow{"ai-render.tsr-enable", PKEY_RENDER_AI_TSR_ENABLE, ValueKind::Switch, 0, 1,
           "AI noise removal (outside service; without it the audio passes)"}.Default(0),
    KeyRow{"ai-render.tse-enable", PKEY_RENDER_AI_TSE_ENABLE, ValueKind::Switch, 0, 1,
           "AI speech enhancement (outside service; without it the audio passes)"}.Default(0),
    KeyRow{"ai-render.nr-level", PKEY_RENDER_AI_TSR_NR_LEVEL, ValueKind::Unsigned, 0, 40, "AI noise-removal depth"}
        .DefaultText("the service's own"),
    KeyRow{"ai-render.mute-level", PKEY_RENDER_AI_TSR_MUTE_LEVEL, ValueKind::Signed, -1, 1000, "AI mute level"}
        .DefaultText("the service's own"),
    KeyRow{"ai-render.tde-enable", PKEY_RENDER_AI_TSE_TDE_ENABLE, ValueKind::Switch, 0, 1,
           "AI speech enhancement, time-domain stage"}.DefaultText("the service's own"),
};

// --- Render mode stage ---------------------------------------------------------------
inline constexpr KeyRow kPlaybackMFX[] = {
    KeyRow{"parametric-eq.enable", PKEY_RENDER_EQ_ENABLE, ValueKind::Switch, 0, 1,
           "ten-band parametric equaliser (any non-zero value is on)"}.Default(0),
    KeyRow{"parametric-eq.band{n}.gain", PKEY_RENDER_EQ_BANDS, ValueKind::Signed, -20, 20,
           "gain of band n in dB (a band at 0 dB is flat unless it is a low- or high-pass)", 10}.Clamped().Default(0),
    KeyRow{"parametric-eq.band{n}.freq", {PKEY_RENDER_EQ_BANDS.fmtid, PKEY_RENDER_EQ_BANDS.pid + 10}, ValueKind::Unsigned, 20, 20000,
           "centre of band n in Hz (at most 0.49 x the rate)", 10}.Clamped().DefaultText("30, 60, 120, 250, 500, 1000, 2000, 4000, 8000, 16000"),
    KeyRow{"parametric-eq.band{n}.q", {PKEY_RENDER_EQ_BANDS.fmtid, PKEY_RENDER_EQ_BANDS.pid + 20}, ValueKind::Unsigned, 5, 100,
           "Q of band n in tenths", 10}.Clamped().Default(14),
    KeyRow{"parametric-eq.band{n}.kind", {PKEY_RENDER_EQ_BANDS.fmtid, PKEY_RENDER_EQ_BANDS.pid + 30}, ValueKind::Unsigned, 0, 5,
           "band n: 0 peaking, 1 low-pass, 2 high-pass, 3 notch, 4 low shelf, 5 high shelf (other kinds leave it flat)", 10}
        .Default(0),
    KeyRow{"channel-eq.enable", PKEY_RENDER_CHANNELEQ_ENABLE, ValueKind::Switch, 0, 1,
           "per-channel ten-band equaliser (any non-zero value is on)"}.Default(0),
    KeyRow{"channel-eq.channel{n}", PKEY_RENDER_CHANNELEQ_CHANNEL, ValueKind::Text, 0, 256,
           "gains in dB (-20..20) of the bands 30 Hz .. 16 kHz of record n, up to ten whole numbers separated by ';'; "
           "record 1 FL, 2 FR, 3 FC, 4 and 5 the 7th and 8th channels, 6 and 7 the 5th and 6th (LFE has none)", 7}
        .DefaultText("all bands 0 dB"),
    KeyRow{"vocal-cancel.enable", PKEY_RENDER_VOCALCANCEL_ENABLE, ValueKind::Switch, 0, 1,
           "centre vocal removal (any non-zero value is on)"}.Default(0),
    KeyRow{"vocal-cancel.level", PKEY_RENDER_VOCALCANCEL_LEVEL, ValueKind::Unsigned, 0, 100, "removal depth in percent"}.Default(50),
    KeyRow{"key-shift.enable", PKEY_RENDER_KEYSHIFT_ENABLE, ValueKind::Switch, 0, 1, "pitch shifter (any non-zero value is on)"}.Default(0),
    KeyRow{"key-shift.semitones", PKEY_RENDER_KEYSHIFT_KEY, ValueKind::Signed, -12, 12, "pitch shift in semitones"}.Clamped().Default(0),
    KeyRow{"reverb.enable", PKEY_RENDER_REVERB_ENABLE, ValueKind::Switch, 0, 1, "room reverb (any non-zero value is on)"}.Default(0),
    KeyRow{"reverb.preset", PKEY_RENDER_REVERB_PRESET, ValueKind::Unsigned, 0, 27, "preset within the family"}.Default(1),
    KeyRow{"reverb.family", PKEY_RENDER_REVERB_FAMILY, ValueKind::Unsigned, 0, 2, "preset family"}.Default(0),
    KeyRow{"bass-manager.enable", PKEY_RENDER_BASSMANAGER_ENABLE, ValueKind::Switch, 0, 1,
           "bass management (crossover to the low-frequency channel; any non-zero value is on)"}.Default(0),
    KeyRow{"bass-manager.crossover", PKEY_RENDER_BASSMANAGER_CROSSOVER, ValueKind::Unsigned, 40, 1000, "crossover frequency in Hz"}
        .Clamped().Default(100),
    KeyRow{"bass-manager.speaker-flags", PKEY_RENDER_BASSMANAGER_SPEAKERFLAGS, ValueKind::Unsigned, 0, kU32Max,
           "channel-mask bits of the full-range speakers (bit 0 FL, 1 FR, 2 FC, 4 BL, 5 BR, 9 SL, 10 SR); "
           "the others are small and hand their bass on"}.Default(0),
    KeyRow{"bass-manager.gain", PKEY_RENDER_BASSMANAGER_GAIN, ValueKind::Unsigned, 0, 24, "bass gain + 12 dB (12 = 0 dB)"}
        .Clamped().Default(12),
    KeyRow{"adaptive-volume.enable", PKEY_RENDER_ADAPTIVEVOLUME_ENABLE, ValueKind::Switch, 0, 1,
           "loudness levelling (any non-zero value is on)"}.Default(0),
    KeyRow{"adaptive-volume.level", PKEY_RENDER_ADAPTIVEVOLUME_LEVEL, ValueKind::Unsigned, 0, 100,
           "target loudness (level x 0.2 - 37 dB)"}.Default(70),
    KeyRow{"adaptive-volume.flag", PKEY_RENDER_ADAPTIVEVOLUME_FLAG, ValueKind::Unsigned, 0, 1, "levelling mode"}.Default(0),
    KeyRow{"ai-effect.enable", PKEY_RENDER_AI_EFFECT_ENABLE, ValueKind::Switch, 0, 1,
           "AI noise reduction: no module in this build, nothing changes the sound"}.Default(0),
    KeyRow{"ai-effect.nr-level", PKEY_RENDER_AI_NR_LEVEL, ValueKind::Unsigned, 0, kU32Max,
           "AI noise-reduction level (no module in this build)"}.DefaultText("not sent"),
    KeyRow{"ai-effect.param80", PKEY_RENDER_AI_PARAM80, ValueKind::Unsigned, 0, kU32Max,
           "AI parameter 80 (on change; no module in this build)"}.DefaultText("not sent"),
    KeyRow{"ai-effect.dump", PKEY_RENDER_AI_DUMP_ENABLE, ValueKind::Switch, 0, 1, "AI render dump (no module in this build)"}
        .DefaultText("not sent"),
    KeyRow{"channel-swap.enable", PKEY_RENDER_SWAP_CHANNELS, ValueKind::Switch, 0, 1,
           "swaps the centre and LFE channels (3rd and 4th) of outputs of more than 4 channels, while another "
           "effect of this stage runs (any non-zero value is on)"}.Default(0),
};

// --- Render stream stage ---------------------------------------------------------------
inline constexpr KeyRow kPlaybackSFX[] = {
    KeyRow{"hf-enhancer.enable", PKEY_RENDER_GLINTRA_ENABLE, ValueKind::Switch, 0, 1,
           "high-frequency enhancer (any non-zero value is on)"}.Default(0),
    KeyRow{"hf-enhancer.level", PKEY_RENDER_GLINTRA_LEVEL, ValueKind::Unsigned, 0, 10, "enhancer strength (0 none)"}.Default(7),
    KeyRow{"speech-clarity.enable", PKEY_RENDER_OSTREL_ENABLE, ValueKind::Switch, 0, 1,
           "speech clarity (any non-zero value is on)"}.Default(0),
    KeyRow{"speech-clarity.level", PKEY_RENDER_OSTREL_LEVEL, ValueKind::Unsigned, 0, 10, "clarity strength"}.Default(7),
    KeyRow{"speech-clarity.nr-level", PKEY_RENDER_OSTREL_NRLEVEL, ValueKind::Unsigned, 0, 20,
           "clarity noise reduction (about 6 .. 21 dB of suppression)"}.DefaultText("not sent (the module's own)"),
    KeyRow{"virtual-bass.enable", PKEY_RENDER_VIRTUALBASS_ENABLE, ValueKind::Switch, 0, 1,
           "virtual bass, harmonics of the low end (any non-zero value is on)"}.Default(0),
    KeyRow{"virtual-bass.algorithm", PKEY_RENDER_VIRTUALBASS_EFFECT, ValueKind::Unsigned, 0, 1, "0 multirate, 1 spectral"}.Default(0),
    KeyRow{"virtual-bass.level", PKEY_RENDER_VIRTUALBASS_LEVEL, ValueKind::Unsigned, 0, 10, "virtual-bass strength"}
        .DefaultText("not sent (the module's own)"),
    KeyRow{"virtual-bass.freq", PKEY_RENDER_VIRTUALBASS_FREQ, ValueKind::Unsigned, 100, 400,
           "cut-off in Hz: 100, 150, 200, 250 (as 300), 300, 350 (as 400) or 400"}.OneOf(kVirtualBassFreqs).Default(200),
    KeyRow{"virtual-bass.corner", PKEY_RENDER_VIRTUALBASS_CORNER, ValueKind::Unsigned, 0, 20000,
           "extra high-pass corner in Hz (0, or at or above half the rate: none)"}.Default(0).AtLock(),
};

// --- Capture endpoint stage --------------------------------------------------------------
inline constexpr KeyRow kRecordingEFX[] = {
    KeyRow{"mic-eq.enable", PKEY_CAPTURE_MICEQ_ENABLE, ValueKind::Switch, 0, 1,
           "microphone equaliser (any non-zero value is on)"}.Default(0),
    KeyRow{"mic-eq.lpf-enable", PKEY_CAPTURE_MICEQ_LPF_ENABLE, ValueKind::Switch, 0, 1,
           "low-pass filter (acts once mic-eq.lpf-freq is stored)"}.Default(0),
    KeyRow{"mic-eq.lpf-freq", PKEY_CAPTURE_MICEQ_LPF_FREQ, ValueKind::Unsigned, 30, 16000, "low-pass corner in Hz"}
        .Clamped().DefaultText("none: the low-pass stays off"),
    KeyRow{"mic-eq.hpf-enable", PKEY_CAPTURE_MICEQ_HPF_ENABLE, ValueKind::Switch, 0, 1,
           "high-pass filter (acts once mic-eq.hpf-freq is stored)"}.Default(0),
    KeyRow{"mic-eq.hpf-freq", PKEY_CAPTURE_MICEQ_HPF_FREQ, ValueKind::Unsigned, 30, 16000, "high-pass corner in Hz"}
        .Clamped().DefaultText("none: the high-pass stays off"),
    KeyRow{"mic-eq.pregain", PKEY_CAPTURE_MICEQ_PREGAIN, ValueKind::Signed, -20, 20,
           "gain before the bands in dB, applied only while a band gain is not 0"}.Clamped().Default(0),
    KeyRow{"mic-eq.band{n}.gain", PKEY_CAPTURE_MICEQ_BANDS, ValueKind::Signed, -20, 20,
           "gain of band n in dB (30, 60, 120, 250, 500, 1k, 2k, 4k, 8k, 16k Hz)", kMicEQBandCount}.Clamped().Default(0),
    KeyRow{"anti-clip.enable", PKEY_CAPTURE_ANTICLIP_ENABLE, ValueKind::Switch, 0, 1,
           "anti-clipping gain control (any non-zero value is on)"}.Default(0),
    KeyRow{"anti-clip.decay", PKEY_CAPTURE_ANTICLIP_DECAYRATE, ValueKind::Unsigned, 80, 100, "gain decay per frame in percent"}
        .Clamped().Default(95),
    KeyRow{"anti-clip.max-gain", PKEY_CAPTURE_ANTICLIP_MAXGAIN, ValueKind::Unsigned, 3, 24, "largest gain in dB"}.Clamped().Default(24),
};

// --- Capture mode stage ------------------------------------------------------------------
inline constexpr KeyRow kRecordingMFX[] = {
    KeyRow{"headset-nc.enable", PKEY_CAPTURE_ENC_ENABLE, ValueKind::Switch, 0, 1,
           "dual-microphone headset noise cancellation (2-channel input; any non-zero value is on)"}.Default(0),
    KeyRow{"noise-reduction.enable", PKEY_CAPTURE_NR_ENABLE, ValueKind::Switch, 0, 1,
           "noise reduction (any non-zero value is on)"}.Default(0),
    KeyRow{"noise-reduction.level", PKEY_CAPTURE_NR_LEVEL, ValueKind::Unsigned, 6, 20,
           "noise-reduction gain floor in dB (values above 20 act as 20)"}.Clamped().Default(15),
    KeyRow{"echo-cancel.enable", PKEY_CAPTURE_AEC_ENABLE, ValueKind::Switch, 0, 1,
           "acoustic echo cancellation against the render loopback (any non-zero value is on)"}.Default(0),
    KeyRow{"echo-cancel.level", PKEY_CAPTURE_AEC_LEVEL, ValueKind::Unsigned, 6, 40, "residual echo and noise floor in dB"}
        .Clamped().Default(15),
    KeyRow{"echo-cancel.tail", PKEY_CAPTURE_AEC_TAIL, ValueKind::Unsigned, 1, 1023,
           "delay of the echo behind the far-end reference in ms (16 samples at the canceller's 16 kHz); "
           "the canceller does not estimate it"}.IgnoredOutside().Default(20),
    KeyRow{"mic-array.enable", PKEY_CAPTURE_MICARRAY_ENABLE, ValueKind::Switch, 0, 1,
           "two-microphone beam former (any non-zero value is on)"}.Default(0),
    KeyRow{"mic-array.level", PKEY_CAPTURE_MICARRAY_LEVEL, ValueKind::Signed, INT32_MIN, INT32_MAX,
           "array noise-reduction level"}.DefaultText("not sent (the module's own)"),
    KeyRow{"mic-array.mic-distance", PKEY_CAPTURE_MICARRAY_MICDISTANCE, ValueKind::Signed, INT32_MIN, INT32_MAX,
           "microphone spacing"}.Default(8),
    KeyRow{"mic-array.beam-width", PKEY_CAPTURE_MICARRAY_BEAMWIDTH, ValueKind::Signed, INT32_MIN, INT32_MAX, "beam width"}.Default(20),
    KeyRow{"echo-cancel.dump", PKEY_CAPTURE_AEC_DUMP_ENABLE, ValueKind::Switch, 0, 1, "echo-canceller dump files"}.Default(0),
    KeyRow{"noise-reduction.hd", PKEY_CAPTURE_HDNR_ENABLE, ValueKind::Switch, 0, 1,
           "high-definition noise reduction (any non-zero value is on)"}.Default(0),
    KeyRow{"vocal-drc.compressor", PKEY_CAPTURE_VOCALDRC_ENABLECOMPRESSOR, ValueKind::Switch, 0, 1,
           "vocal compressor (any non-zero value is on)"}.Default(0),
    KeyRow{"vocal-drc.threshold", PKEY_CAPTURE_VOCALDRC_PEAKLEVELTHRESHOLD, ValueKind::Unsigned, 6, 40,
           "compressor threshold, -value dB"}.Default(15),
    KeyRow{"vocal-drc.ratio", PKEY_CAPTURE_VOCALDRC_COMPRESSORRATIO, ValueKind::Unsigned, 4, 10, "compression ratio"}.Default(4),
    KeyRow{"vocal-drc.knee", PKEY_CAPTURE_VOCALDRC_SOFTKNEEWIDTH, ValueKind::Unsigned, 1, kU32Max, "soft-knee width in dB"}.Default(20),
    KeyRow{"vocal-drc.attack-ms", PKEY_CAPTURE_VOCALDRC_COMPRESSORATTACKTIME, ValueKind::Unsigned, 2, 10, "compressor attack in ms"}
        .Default(2),
    KeyRow{"vocal-drc.release-ms", PKEY_CAPTURE_VOCALDRC_COMPRESSORRELEASETIME, ValueKind::Unsigned, 100, 500,
           "compressor release in ms"}.Default(100),
    KeyRow{"vocal-drc.makeup", PKEY_CAPTURE_VOCALDRC_MAKEUPGAIN, ValueKind::Unsigned, 0, 40, "make-up gain in dB"}.Default(15),
    KeyRow{"vocal-drc.gate", PKEY_CAPTURE_VOCALDRC_ENABLENOISEGATE, ValueKind::Switch, 0, 1,
           "noise gate (any value up to 2147483647 other than 0 is on)"}.Default(0),
    KeyRow{"vocal-drc.gate-threshold", PKEY_CAPTURE_VOCALDRC_NOISEGATETH, ValueKind::Unsigned, 30, 60, "gate threshold, -value dB"}
        .DefaultText("about 10.5 (a level of 0.3)"),
    KeyRow{"vocal-drc.gate-depth", PKEY_CAPTURE_VOCALDRC_TARGETNOISEGATEDGAIN, ValueKind::Unsigned, 6, 40, "gated gain, -value dB"}
        .Default(20),
    KeyRow{"vocal-drc.gate-attack-ms", PKEY_CAPTURE_VOCALDRC_NOISEGATEATTACKTIME, ValueKind::Unsigned, 50, 200, "gate attack in ms"}
        .Default(50),
    KeyRow{"vocal-drc.gate-release-ms", PKEY_CAPTURE_VOCALDRC_NOISEGATERELEASETIME, ValueKind::Unsigned, 50, 200,
           "gate release in ms"}.Default(50),
    KeyRow{"ai-capture.nr-enable", PKEY_CAPTURE_AI_NR_ENABLE, ValueKind::Switch, 0, 1,
           "AI noise reduction: no module in this build, nothing changes the sound"}.Default(0),
    KeyRow{"ai-capture.aec-enable", PKEY_CAPTURE_AI_AEC_ENABLE, ValueKind::Switch, 0, 1,
           "AI echo cancellation: no module in this build, nothing changes the sound"}.Default(0),
    KeyRow{"ai-capture.mic-array-enable", PKEY_CAPTURE_AI_MICARRAY_ENABLE, ValueKind::Switch, 0, 1,
           "AI microphone array: no module in this build, nothing changes the sound"}.Default(0),
    KeyRow{"ai-capture.param75", PKEY_CAPTURE_AI_PARAM75, ValueKind::Unsigned, 0, kU32Max, "AI parameter 75 (no module in this build)"}
        .DefaultText("not sent").AtLock(),
    KeyRow{"ai-capture.param76", PKEY_CAPTURE_AI_PARAM76, ValueKind::Unsigned, 0, kU32Max, "AI parameter 76 (no module in this build)"}
        .DefaultText("not sent").AtLock(),
    KeyRow{"ai-capture.nr-level", PKEY_CAPTURE_AI_NR_LEVEL, ValueKind::Unsigned, 0, kU32Max,
           "AI noise-reduction level (no module in this build)"}.DefaultText("not sent"),
    KeyRow{"ai-capture.param77", PKEY_CAPTURE_AI_PARAM77, ValueKind::Unsigned, 0, kU32Max, "AI parameter 77 (no module in this build)"}
        .DefaultText("not sent").AtLock(),
    KeyRow{"ai-capture.param80", PKEY_CAPTURE_AI_PARAM80, ValueKind::Unsigned, 0, kU32Max, "AI parameter 80 (no module in this build)"}
        .DefaultText("not sent").AtLock(),
    KeyRow{"ai-capture.aec-delay", PKEY_CAPTURE_AI_AEC_DELAY, ValueKind::Unsigned, 0, kU32Max,
           "AI echo-cancellation delay (no module in this build)"}.DefaultText("not sent").AtLock(),
    KeyRow{"ai-capture.param82", PKEY_CAPTURE_AI_PARAM82, ValueKind::Unsigned, 0, kU32Max, "AI parameter 82 (no module in this build)"}
        .DefaultText("not sent").AtLock(),
    KeyRow{"voice-conversion.enable", PKEY_CAPTURE_AI_SYLVETH_ENABLE, ValueKind::Switch, 0, 1,
           "AI voice conversion (outside service; without it the audio passes)"}.Default(0),
    KeyRow{"voice-conversion.target", PKEY_CAPTURE_AI_SYLVETH_TARGET_INDEX, ValueKind::Unsigned, 0, kU32Max, "target voice index"}
        .DefaultText("the service's own"),
    KeyRow{"voice-conversion.pitch", PKEY_CAPTURE_AI_SYLVETH_PITCH, ValueKind::Signed, INT32_MIN, INT32_MAX, "pitch x 10"}
        .DefaultText("the service's own"),
    KeyRow{"voice-conversion.inference-mode", PKEY_CAPTURE_AI_SYLVETH_INFMODE, ValueKind::Unsigned, 0, kU32Max, "inference mode"}
        .DefaultText("the service's own").AtLock(),
    KeyRow{"voice-conversion.debug-mode", PKEY_CAPTURE_AI_SYLVETH_DEBUGMODE, ValueKind::Unsigned, 0, kU32Max, "debug mode"}
        .DefaultText("the service's own"),
    KeyRow{"mic-echo.enable", PKEY_CAPTURE_MICECHO_ENABLE, ValueKind::Switch, 0, 1,
           "microphone echo, reverb on the voice (any non-zero value is on)"}.Default(0),
    KeyRow{"mic-echo.level", PKEY_CAPTURE_MICECHO_LEVEL, ValueKind::Signed, -100, 23,
           "echo (reverb) level in whole dB; -100 silent"}.Clamped().DefaultText("-96 (no echo heard until a level is stored)"),
    KeyRow{"voice-changer.enable", PKEY_CAPTURE_SYLVETH_ENABLE, ValueKind::Switch, 0, 1,
           "voice changer (any non-zero value is on)"}.Default(0),
    KeyRow{"voice-changer.preset", PKEY_CAPTURE_SYLVETH_PRESET, ValueKind::Unsigned, 0, 3,
           "pitch of the voice: 0 -6, 1 +10, 2 -3, 3 +5 semitones"}.IgnoredOutside().Default(0),
    KeyRow{"vocal-effect.enable", PKEY_CAPTURE_VOCALEFFECT_ENABLE, ValueKind::Switch, 0, 1,
           "vocal effect (any non-zero value is on)"}.Default(0),
    KeyRow{"vocal-effect.level", PKEY_CAPTURE_VOCALEFFECT_LEVEL, ValueKind::Unsigned, 0, 100, "vocal-effect level in percent"}
        .DefaultText("not sent (the module's own)"),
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
