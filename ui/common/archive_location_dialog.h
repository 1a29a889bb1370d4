#pragma once
// Where an archive lives, asked of the user: a file (typed, or picked with Browse…) or a
// PostgreSQL server's postgresql:// URI typed in. A URI carrying a password is not taken: libpq
// finds it in ~/.pgpass or PGPASSWORD, and it is then never shown, remembered or stored.

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;

namespace korvan::ui {

class ArchiveLocationDialog : public QDialog {
  Q_OBJECT

 public:
  // mayCreate: Browse… offers new file names too (an archive made by the first log added).
  ArchiveLocationDialog(const QString& title, const QString& location, bool mayCreate, QWidget* parent = nullptr);

  QString Location() const;
  // Asks; an empty text when the user cancels.
  static QString Ask(QWidget* parent, const QString& title, const QString& location, bool mayCreate);

  void accept() override;

 private:
  void Browse();
  QLineEdit* location_;
  QLabel* problem_;
  bool mayCreate_;
};

}  // namespace korvan::ui
