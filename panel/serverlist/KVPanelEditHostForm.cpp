/*
 * Builds the Edit Host dialog and keeps its OK button in step with the fields. Every change to a
 * field runs EditChange, which asks DisabledReason for the first failed check, enables OK only
 * when there is none and shows that check's text under the fields. The reason texts and the adding
 * title come from a string table of key=text lines that a language file can replace. The editing
 * title is whatever the language gives the window caption; editTitle_ keeps it across translations
 * and across shows. FormShow runs on each show the program itself makes, setting the title for
 * adding or editing and fitting the window to its contents.
 */
#include "panel/serverlist/KVPanelEditHostForm.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

#include "components/controls/ContextMenuKeys.h"
#include "components/language/ASimpleLanguage.h"
#include "components/language/AStringTable.h"
#include "panel/common/FocusInView.h"
#include "panel/serverlist/HostFormControls.h"
#include "panel/skinpack/SkinPack.h"
#include "settings/HostFile.h"
#include "settings/Protocols.h"
#include "settings/gui/ScreenFit.h"

namespace {

// Why OK is disabled, in the order the fields are checked.
const char* const kReasonTexts[] = {
    "EDITHOST_NAME_MISSING=Enter the name or address of the host.",
    "EDITHOST_NAME_INVALID=A host name cannot contain blanks, \"=\" or control characters, nor "
    "begin with \";\" or \"[\".",
    "EDITHOST_FIELD_INVALID=Country and state cannot contain \";\", and no field can contain "
    "control characters.",
    "EDITHOST_PROTOCOL_MISSING=Choose a protocol.",
    "EDITHOST_ADD_CAPTION=Add Host",
};

}  // namespace

TKVPanelEditHostForm::TKVPanelEditHostForm(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("KVPanelEditHostForm"));
  setWindowTitle(QStringLiteral("Edit Host"));
  KeepFocusInView(this);
  TContextMenuKeys::Install();
  // No caption buttons: the dialog ends through OK or Cancel.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

  HostGroup = named(new QGroupBox(QStringLiteral("Host Properties"), this), "HostGroup");
  SetSkinDataName(HostGroup, "groupbox");
  auto* grid = new QGridLayout(HostGroup);
  // The label's buddy is its field, so a mnemonic "&" in a translated caption moves the focus to
  // the field; fields are aligned left so the narrow state edit is not stretched to the column's
  // width.
  auto addRow = [&](int row, QLabel*& label, const char* labelName, const char* caption,
                    QWidget* field) {
    label = named(new QLabel(QString::fromLatin1(caption), HostGroup), labelName);
    label->setTextFormat(Qt::PlainText);
    label->setBuddy(field);
    grid->addWidget(label, row, 0);
    grid->addWidget(field, row, 1, Qt::AlignLeft);
  };
  NameEdit = named(new QLineEdit(HostGroup), "NameEdit");
  DescEdit = named(new QLineEdit(HostGroup), "DescEdit");
  ProtocolCombo = named(new QComboBox(HostGroup), "ProtocolCombo");
  CountryEdit = named(new QLineEdit(HostGroup), "CountryEdit");
  StateEdit = named(new QLineEdit(HostGroup), "StateEdit");
  // The state edit is left out of this loop because it gets a fixed 60-pixel width instead of a
  // minimum.
  for (QLineEdit* e : {NameEdit, DescEdit, CountryEdit}) {
    e->setMinimumWidth(300);
    SetSkinDataName(e, "edit");
  }
  StateEdit->setFixedWidth(60);
  SetSkinDataName(StateEdit, "edit");
  ProtocolCombo->setMinimumWidth(300);
  ProtocolCombo->setEditable(false);
  SetSkinDataName(ProtocolCombo, "combobox");
  // The items follow the order of KelvaneProtocols, so the combo's current index is the protocol
  // index the host file stores.
  for (const TKelvaneProtocol& p : KelvaneProtocols)
    ProtocolCombo->addItem(QString::fromLatin1(p.LongText));
  addRow(0, NameLabel, "NameLabel", "Hostname:", NameEdit);
  addRow(1, DescLabel, "DescLabel", "Description:", DescEdit);
  addRow(2, ProtocolLabel, "ProtocolLabel", "Protocol:", ProtocolCombo);
  addRow(3, CountryLabel, "CountryLabel", "Country:", CountryEdit);
  addRow(4, StateLabel, "StateLabel", "State:", StateEdit);

  ReasonLabel = named(new QLabel(this), "ReasonLabel");
  ReasonLabel->setTextFormat(Qt::PlainText);
  ReasonLabel->setWordWrap(true);
  // The selector names the object, so the red colour reaches this label only, never the labels in
  // the group.
  ReasonLabel->setStyleSheet(QStringLiteral("QLabel#ReasonLabel { color: #a00000; }"));
  // Room for two lines, so the dialog keeps its size whichever reason shows.
  ReasonLabel->setMinimumHeight(2 * ReasonLabel->fontMetrics().lineSpacing());
  ReasonLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  OkBtn = named(new QPushButton(QStringLiteral("OK"), this), "OkBtn");
  CancelBtn = named(new QPushButton(QStringLiteral("Cancel"), this), "CancelBtn");
  SetSkinDataName(OkBtn, "button");
  SetSkinDataName(CancelBtn, "button");
  // OK starts disabled; EditChange enables it once DisabledReason finds nothing to object to.
  OkBtn->setEnabled(false);
  OkBtn->setDefault(true);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(OkBtn);
  buttons->addWidget(CancelBtn);

  // The fields scroll where the window is made smaller than they need; the buttons stay.
  auto* fields = new QWidget;
  auto* fieldLayout = new QVBoxLayout(fields);
  fieldLayout->setContentsMargins(0, 0, 0, 0);
  fieldLayout->addWidget(HostGroup);
  fieldLayout->addWidget(ReasonLabel);
  FieldScroll = named(new QScrollArea(this), "FieldScroll");
  FieldScroll->setFrameShape(QFrame::NoFrame);
  // Without a frame it would be a Tab stop that shows nothing; the fields are the stops.
  FieldScroll->setFocusPolicy(Qt::NoFocus);
  FieldScroll->setWidgetResizable(true);
  // With AdjustToContents the scroll area's size hint follows the fields, so the dialog's sizeHint
  // in FormShow includes them.
  FieldScroll->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
  FieldScroll->setWidget(fields);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 12);
  layout->addWidget(FieldScroll, 1);
  layout->addLayout(buttons);

  StringTable = named(new TAStringTable(this), "StringTable");
  QStringList reasons;
  for (const char* line : kReasonTexts) reasons << QString::fromUtf8(line);
  // These lines are the table's contents until a language file replaces them.
  StringTable->SetStrings(reasons);
  Language = named(new TASimpleLanguage(this), "Language");
  // The caption a language file gives is the editing title; translation starts from it, so a
  // file without a caption never leaves the adding title in its place.
  Language->BeforeTranslation = [this](QObject*) { setWindowTitle(editTitle_); };
  Language->AfterTranslation = [this](QObject*) { editTitle_ = windowTitle(); };

  connect(OkBtn, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
  for (QLineEdit* e : {NameEdit, DescEdit, CountryEdit, StateEdit})
    connect(e, &QLineEdit::textChanged, this, [this] { EditChange(); });
  connect(ProtocolCombo, &QComboBox::currentIndexChanged, this, [this] { EditChange(); });
}

TKVPanelEditHostForm::~TKVPanelEditHostForm() = default;

QString TKVPanelEditHostForm::HostName() const {
  // A name of blanks only trims to empty and counts as missing.
  return NameEdit->text().trimmed();
}

bool TKVPanelEditHostForm::IsValidField(const QString& text) {
  return !text.contains(u';') && !HasControlCharacter(text);
}

const char* TKVPanelEditHostForm::DisabledReason() const {
  // The checks run in the order of the reason texts and only the first failure is reported: an
  // empty name together with a ";" in the country shows only EDITHOST_NAME_MISSING.
  if (HostName().isEmpty()) return "EDITHOST_NAME_MISSING";
  // The leading "::" picks the free function IsValidHostName.
  if (!::IsValidHostName(HostName())) return "EDITHOST_NAME_INVALID";
  // The description is only checked for control characters; a ";" is accepted there.
  if (!IsValidField(CountryEdit->text()) || !IsValidField(StateEdit->text()) ||
      HasControlCharacter(DescEdit->text()))
    return "EDITHOST_FIELD_INVALID";
  // An index of -1 is what the server list sets when a stored protocol index is out of range, so
  // such a host cannot be accepted until a protocol is picked.
  if (ProtocolCombo->currentIndex() < 0) return "EDITHOST_PROTOCOL_MISSING";
  return nullptr;
}

void TKVPanelEditHostForm::EditChange() {
  const char* reason = DisabledReason();
  OkBtn->setEnabled(!reason);
  // With no reason the label is emptied; its minimum height keeps the space, so the layout does
  // not jump.
  ReasonLabel->setText(reason ? StringTable->Values(QLatin1String(reason)) : QString());
}

void TKVPanelEditHostForm::FormShow() {
  // One dialog serves both commands; its title says which one the user chose.
  QString title = editTitle_;
  if (Adding) {
    // A string table without the adding caption gives an empty text, and the English title is used
    // instead.
    title = StringTable->Values(QStringLiteral("EDITHOST_ADD_CAPTION"));
    if (title.isEmpty()) title = QStringLiteral("Add Host");
  }
  setWindowTitle(title);
  // The window fits its group and buttons, whatever the translation made of the captions,
  // where the screen has the room for it.
  setMinimumSize(0, 0);
  setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  if (layout()) layout()->activate();
  FitToScreen(this, sizeHint(), QSize(240, 150), sizeHint());
  // Run here as well as on each edit: clearing a field that was already empty emits no
  // textChanged, so without this the reason and OK could still reflect the previous use of the
  // dialog.
  EditChange();
  NameEdit->setFocus();
}

void TKVPanelEditHostForm::hideEvent(QHideEvent* event) {
  // Outside a show the title is always the editing title, so a translation that reads the caption
  // afterwards never takes the adding title for it.
  setWindowTitle(editTitle_);
  QDialog::hideEvent(event);
}

void TKVPanelEditHostForm::showEvent(QShowEvent* event) {
  // Spontaneous shows come from the window system, such as a restore after minimising, and must
  // not reset the title, the size or the focus.
  if (!event->spontaneous()) FormShow();
  QDialog::showEvent(event);
}
