#pragma once
// The history window's reads, on a thread of their own so the window never waits for the
// archive: each job runs there, in the order asked, with the archive open for reading, and
// hands its answer back to the interface thread with Reply.

#include <QObject>
#include <QString>
#include <QThread>
#include <functional>
#include <memory>
#include <string>

#include "archive/store.h"

namespace korvan::ui {

class HistoryReader : public QObject {
  Q_OBJECT

 public:
  using Job = std::function<void(archive::Store&)>;

  // location: where the archive lives (a file path, or any location OpenArchive takes).
  explicit HistoryReader(std::string location, QObject* parent = nullptr);
  // Waits for the job running; jobs not yet started are dropped.
  ~HistoryReader() override;
  HistoryReader(const HistoryReader&) = delete;
  HistoryReader& operator=(const HistoryReader&) = delete;

  // Runs job on the reader's thread. The archive is opened by the first job; a failure to
  // open or to read (an ArchiveError) is told through Failed and ends that job only.
  void Run(Job job);
  // Runs answer on receiver's thread, unless receiver is gone by then.
  static void Reply(QObject* receiver, std::function<void()> answer);

 signals:
  void Failed(const QString& message);

 private:
  std::string location_;
  QThread thread_;
  QObject* context_;                       // lives on thread_, deleted when it ends
  std::unique_ptr<archive::Store> store_;  // used on thread_ only
};

}  // namespace korvan::ui
