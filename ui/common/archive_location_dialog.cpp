#include "ui/common/archive_location_dialog.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "archive/store.h"

namespace korvan::ui {

ArchiveLocationDialog::ArchiveLocationDialog(const QString& title, const QString& location, bool mayCreate,
                                             QWidget* parent)
    : QDialog(parent), mayCreate_(mayCreate) {
  setWindowTitle(title);
  auto* layout = new QVBoxLayout(this);
  auto* hint = new QLabel(QStringLiteral("An archive file, or a PostgreSQL server as postgresql://USER@HOST:PORT/DB "
                                         "(its password from ~/.pgpass or PGPASSWORD, never typed here)."),
                          this);
  hint->setWordWrap(true);
  layout->addWidget(hint);
  auto* row = new QHBoxLayout;
  location_ = new QLineEdit(location, this);
  location_->setObjectName(QStringLiteral("ArchiveLocation"));
  location_->setMinimumWidth(420);
  row->addWidget(location_);
  auto* browse = new QPushButton(QStringLiteral("Browse\u2026"), this);
  browse->setObjectName(QStringLiteral("ArchiveBrowse"));
  row->addWidget(browse);
  layout->addLayout(row);
  problem_ = new QLabel(this);
  problem_->setObjectName(QStringLiteral("ArchiveLocationProblem"));
  problem_->setWordWrap(true);
  problem_->hide();
  layout->addWidget(problem_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  layout->addWidget(buttons);
  connect(browse, &QPushButton::clicked, this, &ArchiveLocationDialog::Browse);
  connect(buttons, &QDialogButtonBox::accepted, this, &ArchiveLocationDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &ArchiveLocationDialog::reject);
}

// Trimmed, so a field holding only spaces counts as empty in accept.
QString ArchiveLocationDialog::Location() const { return location_->text().trimmed(); }

void ArchiveLocationDialog::accept() {
  const QString location = Location();
  QString problem;
  if (location.isEmpty()) {
    problem = QStringLiteral("Give an archive file or a postgresql:// address.");
  } else if (archive::LocationHoldsPassword(location.toStdString())) {
    // Dropped from the field at once: it must not stay on the screen or be remembered.
    location_->clear();
    problem = QStringLiteral(
        "That address held a password, which would show on screen and in messages: give it without the password "
        "and put the password in ~/.pgpass or PGPASSWORD.");
  }
  // Returning without QDialog::accept keeps the dialog open for a correction; the problem label
  // stays shown until the next attempt.
  if (!problem.isEmpty()) {
    problem_->setText(problem);
    problem_->show();
    return;
  }
  QDialog::accept();
}

void ArchiveLocationDialog::Browse() {
  // A postgres address is not a file path, so the picker then starts with no file given.
  const QString current = archive::IsPostgresLocation(Location().toStdString()) ? QString() : Location();
  const QString filter = QStringLiteral("Archives (*.sqlite *.db);;All files (*)");
  // With DontConfirmOverwrite, picking an existing archive in the save picker asks no replace
  // question.
  const QString path = mayCreate_ ? QFileDialog::getSaveFileName(this, windowTitle(), current, filter, nullptr,
                                                                 QFileDialog::DontConfirmOverwrite)
                                  : QFileDialog::getOpenFileName(this, windowTitle(), current, filter);
  // A cancelled picker returns an empty path, which leaves the field unchanged.
  if (!path.isEmpty()) location_->setText(path);
}

QString ArchiveLocationDialog::Ask(QWidget* parent, const QString& title, const QString& location, bool mayCreate) {
  ArchiveLocationDialog dialog(title, location, mayCreate, parent);
  // accept never lets an empty location through, so an empty result always means Cancel.
  return dialog.exec() == QDialog::Accepted ? dialog.Location() : QString();
}

}  // namespace korvan::ui
