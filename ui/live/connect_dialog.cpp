#include "ui/live/connect_dialog.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "decode/kiss_reader.h"

namespace korvan::ui {
namespace {

constexpr int kMaxPort = 65535;

}  // namespace

QString DefaultRecordingPath(const QDateTime& now, const QString& folder) {
  return QDir(folder).filePath(QStringLiteral("korvan-%1.kiss").arg(now.toString(QStringLiteral("yyyyMMdd-HHmmss"))));
}

ConnectCheck CheckConnectFields(const QString& host, const QString& port, const QString& recordingPath) {
  ConnectCheck check;
  const QString hostName = host.trimmed();
  if (hostName.isEmpty()) {
    check.message = QStringLiteral("Enter the host name or address of the KISS server.");
    return check;
  }
  // Digits only: toUInt alone would also take a sign or blanks inside.
  const QString portText = port.trimmed();
  bool number = !portText.isEmpty() && portText.size() <= 5;
  for (const QChar c : portText) number = number && c >= QLatin1Char('0') && c <= QLatin1Char('9');
  const uint portNumber = number ? portText.toUInt() : 0;
  if (portNumber < 1 || portNumber > kMaxPort) {
    check.message = QStringLiteral("The port must be a number from 1 to %1.").arg(kMaxPort);
    return check;
  }
  if (recordingPath.trimmed().isEmpty()) {
    check.message = QStringLiteral("Choose a file for the recording.");
    return check;
  }
  const QFileInfo file(recordingPath);
  if (file.isDir()) {
    check.message = QStringLiteral("'%1' is a folder: choose a file for the recording.").arg(recordingPath);
    return check;
  }
  if (file.exists() || file.isSymLink()) {
    check.message = QStringLiteral("'%1' already exists: choose a new file for the recording.").arg(recordingPath);
    return check;
  }
  if (KissModeForPath(QFile::encodeName(recordingPath).toStdString()) != KissMode::RawKiss) {
    check.message = QStringLiteral(
        "Name the recording *.kiss: it holds raw KISS, and File > Open reads other names as .kss logs, which drop "
        "every byte 10.");
    return check;
  }
  check.request = ConnectRequest{hostName, static_cast<quint16>(portNumber), recordingPath};
  return check;
}

SavePathChooser DialogSavePathChooser() {
  return [](QWidget* parent, const QString& current) {
    // Our own check refuses an existing file with a clearer word than "replace?".
    return QFileDialog::getSaveFileName(parent, QStringLiteral("Recording"), current,
                                        QStringLiteral("Raw KISS (*.kiss);;All Files (*)"), nullptr,
                                        QFileDialog::DontConfirmOverwrite);
  };
}

ConnectDialog::ConnectDialog(const QString& recordingPath, QWidget* parent)
    : QDialog(parent),
      saveChooser_(DialogSavePathChooser()),
      host_(new QLineEdit(QString::fromLatin1(kDefaultKissHost), this)),
      port_(new QLineEdit(QString::number(kDefaultKissPort), this)),
      recording_(new QLineEdit(recordingPath, this)),
      message_(new QLabel(this)) {
  setObjectName(QStringLiteral("ConnectDialog"));
  setWindowTitle(QStringLiteral("Connect"));
  host_->setObjectName(QStringLiteral("host"));
  port_->setObjectName(QStringLiteral("port"));
  port_->setMaxLength(5);
  recording_->setObjectName(QStringLiteral("recording"));
  recording_->setMinimumWidth(recording_->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 48);
  message_->setObjectName(QStringLiteral("message"));
  message_->setWordWrap(true);
  QPalette palette = message_->palette();
  palette.setColor(QPalette::WindowText, Qt::darkRed);
  message_->setPalette(palette);

  auto* browse = new QPushButton(QStringLiteral("Browse…"), this);
  browse->setObjectName(QStringLiteral("browse"));
  browse->setAutoDefault(false);
  connect(browse, &QPushButton::clicked, this, &ConnectDialog::OnBrowse);
  auto* recordingRow = new QHBoxLayout;
  recordingRow->addWidget(recording_, 1);
  recordingRow->addWidget(browse);

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("&Host:"), host_);
  form->addRow(QStringLiteral("&Port:"), port_);
  // A label of a row that holds a layout gets no buddy by itself, and shows its "&" without one.
  auto* recordingLabel = new QLabel(QStringLiteral("&Recording:"), this);
  recordingLabel->setBuddy(recording_);
  form->addRow(recordingLabel, recordingRow);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Connect"));
  connect(buttons, &QDialogButtonBox::accepted, this, &ConnectDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &ConnectDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(message_);
  layout->addWidget(buttons);
  message_->hide();
}

void ConnectDialog::OnBrowse() {
  const QString chosen = saveChooser_(this, recording_->text());
  if (!chosen.isEmpty()) recording_->setText(chosen);
}

void ConnectDialog::accept() {
  ConnectCheck check = CheckConnectFields(host_->text(), port_->text(), recording_->text());
  if (!check.request) {
    message_->setText(check.message);
    message_->show();
    return;
  }
  request_ = std::move(check.request);
  QDialog::accept();
}

ConnectChooser DialogConnectChooser() {
  return [](QWidget* parent) -> std::optional<ConnectRequest> {
    ConnectDialog dialog(DefaultRecordingPath(QDateTime::currentDateTime(), QDir::homePath()), parent);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.Request();
  };
}

}  // namespace korvan::ui
