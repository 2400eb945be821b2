#pragma once
// Sounds of the panel: a WAV file played once, without waiting for it, and without a default
// sound in its place. A new sound cuts the one still playing. The panel holds a player
// through this interface, so a test can put its own in.
#include <QString>

class TKVSoundPlayer {
 public:
  virtual ~TKVSoundPlayer() = default;
  // Plays the file. A file that cannot be played (SoundFileFault) is not: the answer is the
  // key of the text that says why, for the caller to show; nullptr when the sound plays.
  [[nodiscard]] virtual const char* Play(const QString& fileName) = 0;
};
