#include "ui/history/history_reader.h"

#include <QMetaObject>
#include <exception>

namespace korvan::ui {

HistoryReader::HistoryReader(std::string location, QObject* parent)
    : QObject(parent), location_(std::move(location)), context_(new QObject) {
  thread_.setObjectName(QStringLiteral("history reader"));
  context_->moveToThread(&thread_);
  connect(&thread_, &QThread::finished, context_, &QObject::deleteLater);
  thread_.start();
}

HistoryReader::~HistoryReader() {
  thread_.requestInterruption();
  thread_.quit();
  thread_.wait();
}

void HistoryReader::Run(Job job) {
  QMetaObject::invokeMethod(
      context_,
      [this, job = std::move(job)] {
        if (thread_.isInterruptionRequested()) return;
        try {
          if (!store_) store_ = archive::OpenArchive(location_, {.mode = archive::OpenMode::Read});
          job(*store_);
        } catch (const archive::ArchiveError& e) {
          // The next job opens the archive afresh: one read without locks fails once a writer
          // has come (a live session), and a new opening reads through the writer's log.
          store_.reset();
          emit Failed(QString::fromLocal8Bit(e.what()));
        } catch (const std::exception& e) {
          emit Failed(QString::fromLocal8Bit(e.what()));
        }
      },
      Qt::QueuedConnection);
}

void HistoryReader::Reply(QObject* receiver, std::function<void()> answer) {
  QMetaObject::invokeMethod(receiver, std::move(answer), Qt::QueuedConnection);
}

}  // namespace korvan::ui
