#pragma once
// The sound player of the running program, on QtMultimedia: one sound effect, made at the
// first sound, that each new sound takes over.
#include <QString>
#include <memory>

#include "panel/mainwindow/SoundPlayer.h"

class QSoundEffect;

class TKVEffectPlayer : public TKVSoundPlayer {
 public:
  TKVEffectPlayer();
  ~TKVEffectPlayer() override;
  [[nodiscard]] const char* Play(const QString& fileName) override;

 private:
  std::unique_ptr<QSoundEffect> effect_;
};
