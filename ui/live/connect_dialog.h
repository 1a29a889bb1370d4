#pragma once
// File > Connect…: where the KISS stream comes from (a KISS TCP server or a serial TNC) and
// where its recording goes.

#include <QDateTime>
#include <QDialog>
#include <QString>
#include <functional>
#include <optional>

#include "decode/endpoint.h"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QRadioButton;

namespace korvan::ui {

inline constexpr char kDefaultKissHost[] = "127.0.0.1";
inline constexpr quint16 kDefaultKissPort = korvan::kDefaultKissPort;

inline constexpr qint32 kDefaultSerialBaud = 9600;
// The rates a serial TNC is offered at.
inline constexpr qint32 kSerialBauds[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

struct ConnectRequest {
  QString host;
  quint16 port = kDefaultKissPort;
  QString recordingPath;
  QString serialDevice{};  // not empty: a serial TNC instead of host and port
  qint32 baud = kDefaultSerialBaud;
  quint16 servePort = 0;  // not 0: the stream is served to KISS TCP clients on 127.0.0.1 there
};
inline constexpr quint16 kDefaultServePort = 8002;

// folder/korvan-YYYYMMDD-HHMMSS.kiss for the local time now.
QString DefaultRecordingPath(const QDateTime& now, const QString& folder);

// The request the dialog's fields make, or a message saying what is wrong with them.
// The host is taken without surrounding blanks; the port is a decimal 1..65535. A
// recording must be a new file: a pass over an older one would not be this session's.
// It is raw KISS and must be named *.kiss, so that File > Open reads it as raw KISS again.
struct ConnectCheck {
  std::optional<ConnectRequest> request;
  QString message;
};
ConnectCheck CheckConnectFields(const QString& host, const QString& port, const QString& recordingPath);
// The same for a serial TNC: a device path (taken without surrounding blanks) and one of
// kSerialBauds.
ConnectCheck CheckSerialFields(const QString& device, const QString& baud, const QString& recordingPath);
// The port to serve the stream on, as the port of CheckConnectFields; 0 with a message when bad.
quint16 CheckServePort(const QString& port, QString& message);

// Shows a save dialog starting at current; returns the chosen path, or empty on cancel.
using SavePathChooser = std::function<QString(QWidget* parent, const QString& current)>;
SavePathChooser DialogSavePathChooser();

class ConnectDialog : public QDialog {
  Q_OBJECT

 public:
  explicit ConnectDialog(const QString& recordingPath, QWidget* parent = nullptr);

  void SetSavePathChooser(SavePathChooser chooser) { saveChooser_ = std::move(chooser); }
  // What the user confirmed; empty until the dialog was accepted.
  const std::optional<ConnectRequest>& Request() const { return request_; }

  // Closes the dialog only when the fields make a request; otherwise says why and stays open.
  void accept() override;

 private:
  void OnBrowse();
  void ShowSourceRows();

  SavePathChooser saveChooser_;
  QRadioButton* tcp_;
  QRadioButton* serial_;
  QLineEdit* host_;
  QLineEdit* port_;
  QComboBox* device_;
  QComboBox* baud_;
  QCheckBox* serve_;
  QLineEdit* servePort_;
  QFormLayout* form_ = nullptr;
  QLineEdit* recording_;
  QLabel* message_;
  std::optional<ConnectRequest> request_;
};

// Asks for a connection; nullopt when the user cancels.
using ConnectChooser = std::function<std::optional<ConnectRequest>(QWidget* parent)>;
ConnectChooser DialogConnectChooser();

}  // namespace korvan::ui
