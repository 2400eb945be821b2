// The sound player of the running program, on QtMultimedia.
#include "panel/mainwindow/EffectPlayer.h"

#include <QFileInfo>
#include <QSoundEffect>
#include <QUrl>

#include "panel/common/PanelTexts.h"

TKVEffectPlayer::TKVEffectPlayer() = default;
TKVEffectPlayer::~TKVEffectPlayer() = default;

const char* TKVEffectPlayer::Play(const QString& fileName) {
  if (const char* fault = SoundFileFault(fileName)) return fault;
  const QFileInfo file(fileName);
  // Made at the first sound: a panel that never plays one never opens the audio output.
  if (!effect_) effect_ = std::make_unique<QSoundEffect>();
  effect_->stop();
  effect_->setSource(QUrl::fromLocalFile(file.absoluteFilePath()));
  effect_->play();
  return nullptr;
}
