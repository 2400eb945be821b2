// The sound player of the running program, on QtMultimedia.
#include "panel/mainwindow/EffectPlayer.h"

#include <QFileInfo>
#include <QSoundEffect>
#include <QUrl>

TKVEffectPlayer::TKVEffectPlayer() = default;
TKVEffectPlayer::~TKVEffectPlayer() = default;

void TKVEffectPlayer::Play(const QString& fileName) {
  const QFileInfo file(fileName);
  if (fileName.isEmpty() || !file.isFile()) return;
  // Made at the first sound: a panel that never plays one never opens the audio output.
  if (!effect_) effect_ = std::make_unique<QSoundEffect>();
  effect_->stop();
  effect_->setSource(QUrl::fromLocalFile(file.absoluteFilePath()));
  effect_->play();
}
