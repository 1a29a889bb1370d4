/*
 * Builds and checks the File > Connect dialog: free functions turn the TCP, serial and serve-port
 * fields into a ConnectRequest or a message, and ConnectDialog lays out the widgets and calls
 * those checks. The radio buttons decide which rows show and which check accept() runs. accept()
 * closes the dialog only when a request results; otherwise it shows the message under the form and
 * stays open. DialogConnectChooser runs a fresh dialog modally, with a timestamped recording in
 * the home folder, and returns Request(), or nullopt on cancel. Browse goes through a replaceable
 * SavePathChooser function object.
 */
#include "ui/live/connect_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSerialPortInfo>
#include <QVBoxLayout>
#include <algorithm>
#include <iterator>

#include "decode/kiss_reader.h"

namespace korvan::ui {
namespace {

constexpr int kMaxPort = 65535;

}  // namespace

QString DefaultRecordingPath(const QDateTime& now, const QString& folder) {
  // The stamp has one-second resolution, so two sessions started in the same second in one folder
  // get the same name.
  return QDir(folder).filePath(QStringLiteral("korvan-%1.kiss").arg(now.toString(QStringLiteral("yyyyMMdd-HHmmss"))));
}

namespace {

// Why the recording path cannot be used, or empty.
QString RecordingProblem(const QString& recordingPath) {
  // Checks run in order and the first problem found is returned; a blank or all-whitespace path is
  // refused before the file system is asked.
  if (recordingPath.trimmed().isEmpty()) return QStringLiteral("Choose a file for the recording.");
  const QFileInfo file(recordingPath);
  if (file.isDir()) return QStringLiteral("'%1' is a folder: choose a file for the recording.").arg(recordingPath);
  // isSymLink also catches a dangling link, for which exists() is false because it follows the
  // link to a missing target.
  if (file.exists() || file.isSymLink()) {
    return QStringLiteral("'%1' already exists: choose a new file for the recording.").arg(recordingPath);
  }
  // The name goes through the local file-name encoding, so the mode is decided on the same bytes
  // the file system would see.
  if (KissModeForPath(QFile::encodeName(recordingPath).toStdString()) != KissMode::RawKiss) {
    return QStringLiteral(
        "Name the recording *.kiss: it holds raw KISS, and File > Open reads other names as .kss logs, which drop "
        "every byte 10.");
  }
  return {};
}

}  // namespace

// 1..65535 from digits only (toUInt alone would also take a sign or blanks inside); 0 when bad.
static uint PortNumber(const QString& port) {
  const QString portText = port.trimmed();
  // At most five characters, all digits. Examples: " 8001 " gives 8001; "+80" or "80 1" fail the
  // digit loop and give 0; "70000" passes the digits but exceeds kMaxPort and gives 0; "0" also
  // reads as bad.
  bool number = !portText.isEmpty() && portText.size() <= 5;
  for (const QChar c : portText) number = number && c >= QLatin1Char('0') && c <= QLatin1Char('9');
  const uint portNumber = number ? portText.toUInt() : 0;
  return portNumber <= kMaxPort ? portNumber : 0;
}

// Host, then port, then recording: only the first failing field's message is returned, and request
// is set only when the message is empty.
ConnectCheck CheckConnectFields(const QString& host, const QString& port, const QString& recordingPath) {
  ConnectCheck check;
  const QString hostName = host.trimmed();
  if (hostName.isEmpty()) {
    check.message = QStringLiteral("Enter the host name or address of the KISS server.");
    return check;
  }
  const uint portNumber = PortNumber(port);
  if (portNumber == 0) {
    check.message = QStringLiteral("The port must be a number from 1 to %1.").arg(kMaxPort);
    return check;
  }
  check.message = RecordingProblem(recordingPath);
  if (check.message.isEmpty()) {
    // The trimmed host is stored, but the recording path is stored as typed.
    check.request = ConnectRequest{hostName, static_cast<quint16>(portNumber), recordingPath};
  }
  return check;
}

// message is written only on failure, so a good port leaves the caller's message untouched; the
// return value is the only success signal.
quint16 CheckServePort(const QString& port, QString& message) {
  const uint portNumber = PortNumber(port);
  if (portNumber == 0) message = QStringLiteral("The port to serve on must be a number from 1 to %1.").arg(kMaxPort);
  return static_cast<quint16>(portNumber);
}

ConnectCheck CheckSerialFields(const QString& device, const QString& baud, const QString& recordingPath) {
  ConnectCheck check;
  const QString path = device.trimmed();
  if (path.isEmpty()) {
    check.message = QStringLiteral("Enter the serial device of the TNC, such as /dev/ttyUSB0.");
    return check;
  }
  bool number = false;
  // A number not listed in kSerialBauds, such as 300, is refused the same way as non-numeric text.
  const qint32 rate = baud.trimmed().toInt(&number);
  if (!number || std::find(std::begin(kSerialBauds), std::end(kSerialBauds), rate) == std::end(kSerialBauds)) {
    check.message = QStringLiteral("Choose one of the rates offered for the TNC's serial line.");
    return check;
  }
  check.message = RecordingProblem(recordingPath);
  if (check.message.isEmpty()) {
    // Host stays empty and port takes the default; the non-empty serialDevice is what marks this
    // request as serial.
    check.request = ConnectRequest{{}, kDefaultKissPort, recordingPath, path, rate};
  }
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

// Every widget is created with the dialog as parent, so Qt deletes them with it; form_ is filled
// in the body before ShowSourceRows reads it.
ConnectDialog::ConnectDialog(const QString& recordingPath, QWidget* parent)
    : QDialog(parent),
      saveChooser_(DialogSavePathChooser()),
      tcp_(new QRadioButton(QStringLiteral("KISS over &TCP"), this)),
      serial_(new QRadioButton(QStringLiteral("&Serial TNC"), this)),
      host_(new QLineEdit(QString::fromLatin1(kDefaultKissHost), this)),
      port_(new QLineEdit(QString::number(kDefaultKissPort), this)),
      device_(new QComboBox(this)),
      baud_(new QComboBox(this)),
      serve_(new QCheckBox(QStringLiteral("Sh&are the stream with other programs on 127.0.0.1, port"), this)),
      servePort_(new QLineEdit(QString::number(kDefaultServePort), this)),
      recording_(new QLineEdit(recordingPath, this)),
      message_(new QLabel(this)) {
  setObjectName(QStringLiteral("ConnectDialog"));
  setWindowTitle(QStringLiteral("Connect"));
  host_->setObjectName(QStringLiteral("host"));
  port_->setObjectName(QStringLiteral("port"));
  // Five characters, the same limit PortNumber applies.
  port_->setMaxLength(5);
  recording_->setObjectName(QStringLiteral("recording"));
  // The width is counted in the font's "x" advance, so it grows with the font.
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

  tcp_->setObjectName(QStringLiteral("tcp"));
  serial_->setObjectName(QStringLiteral("serial"));
  tcp_->setChecked(true);
  auto* sourceRow = new QHBoxLayout;
  sourceRow->addWidget(tcp_);
  sourceRow->addWidget(serial_);
  sourceRow->addStretch(1);
  connect(serial_, &QRadioButton::toggled, this, &ConnectDialog::ShowSourceRows);

  device_->setObjectName(QStringLiteral("device"));
  device_->setEditable(true);
  for (const QSerialPortInfo& port : QSerialPortInfo::availablePorts()) device_->addItem(port.systemLocation());
  // With no ports found, the editable combo still starts with a typical device path to edit.
  if (device_->count() == 0) device_->setEditText(QStringLiteral("/dev/ttyUSB0"));
  baud_->setObjectName(QStringLiteral("baud"));
  for (const qint32 rate : kSerialBauds) baud_->addItem(QString::number(rate));
  baud_->setCurrentText(QString::number(kDefaultSerialBaud));

  auto* form = new QFormLayout;
  // Kept so ShowSourceRows can hide and show rows by their field widget.
  form_ = form;
  form->addRow(QStringLiteral("Source:"), sourceRow);
  form->addRow(QStringLiteral("&Host:"), host_);
  form->addRow(QStringLiteral("&Port:"), port_);
  form->addRow(QStringLiteral("&Device:"), device_);
  form->addRow(QStringLiteral("&Baud rate:"), baud_);
  // A label of a row that holds a layout gets no buddy by itself, and shows its "&" without one.
  auto* recordingLabel = new QLabel(QStringLiteral("&Recording:"), this);
  recordingLabel->setBuddy(recording_);
  form->addRow(recordingLabel, recordingRow);

  serve_->setObjectName(QStringLiteral("serve"));
  serve_->setToolTip(
      QStringLiteral("Every byte received goes to any KISS TCP client that connects there; a client "
                     "that does not keep up is dropped."));
  servePort_->setObjectName(QStringLiteral("servePort"));
  servePort_->setMaxLength(5);
  // Disabled until serve_ is checked; the toggled connection below keeps the two in step.
  servePort_->setEnabled(false);
  servePort_->setMaximumWidth(servePort_->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 8);
  connect(serve_, &QCheckBox::toggled, servePort_, &QLineEdit::setEnabled);
  auto* serveRow = new QHBoxLayout;
  serveRow->addWidget(serve_);
  serveRow->addWidget(servePort_);
  serveRow->addStretch(1);
  form->addRow(QString(), serveRow);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Connect"));
  connect(buttons, &QDialogButtonBox::accepted, this, &ConnectDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &ConnectDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(message_);
  layout->addWidget(buttons);
  // Hidden until accept() has a message; ShowSourceRows then applies the initial TCP choice.
  message_->hide();
  ShowSourceRows();
}

// Row visibility hides label and field together, so only host and port, or only device and baud,
// are shown.
void ConnectDialog::ShowSourceRows() {
  const bool serial = serial_->isChecked();
  form_->setRowVisible(host_, !serial);
  form_->setRowVisible(port_, !serial);
  form_->setRowVisible(device_, serial);
  form_->setRowVisible(baud_, serial);
}

void ConnectDialog::OnBrowse() {
  const QString chosen = saveChooser_(this, recording_->text());
  // An empty result is a cancel and leaves the typed path as it was.
  if (!chosen.isEmpty()) recording_->setText(chosen);
}

void ConnectDialog::accept() {
  // Only the chosen source's fields are checked; the hidden ones do not matter.
  ConnectCheck check = serial_->isChecked()
                           ? CheckSerialFields(device_->currentText(), baud_->currentText(), recording_->text())
                           : CheckConnectFields(host_->text(), port_->text(), recording_->text());
  // The serve port is checked only after the source fields passed and only with sharing on; a bad
  // one drops the request and leaves its own message.
  if (check.request && serve_->isChecked()) {
    check.request->servePort = CheckServePort(servePort_->text(), check.message);
    if (check.request->servePort == 0) check.request.reset();
  }
  if (!check.request) {
    message_->setText(check.message);
    message_->show();
    return;
  }
  // Request() becomes non-empty only here, just before the dialog closes as accepted.
  request_ = std::move(check.request);
  QDialog::accept();
}

ConnectChooser DialogConnectChooser() {
  return [](QWidget* parent) -> std::optional<ConnectRequest> {
    // The dialog lives on the stack only for the modal exec(), and each call offers a new
    // timestamped recording path.
    ConnectDialog dialog(DefaultRecordingPath(QDateTime::currentDateTime(), QDir::homePath()), parent);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.Request();
  };
}

}  // namespace korvan::ui
