#pragma once
// Sounds of the panel: a WAV file played once, without waiting for it, the way the system's
// PlaySound plays a file asynchronously and without a default sound. A new sound cuts the one
// still playing. The panel holds a player through this interface, so a test can put its own in.
#include <QString>

class TKVSoundPlayer {
 public:
  virtual ~TKVSoundPlayer() = default;
  // Plays the file; a file that does not exist or cannot be played gives silence.
  virtual void Play(const QString& fileName) = 0;
};
