#pragma once
// The history window: ticked channels of an archive over satellite time, any range from one
// pass to all of it. A channel list (number, name, unit; a filter box), a time-range bar,
// the chart, the statistics of the visible range and the passes in view. Every read runs on a
// HistoryReader thread; the window only ever waits for nothing.

#include <QMainWindow>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/store.h"
#include "decode/channels.h"

class QButtonGroup;
class QLabel;
class QLineEdit;
class QTableWidget;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace korvan::ui {

class HistoryChart;
class HistoryReader;
class ReadingsCache;

class HistoryWindow : public QMainWindow {
  Q_OBJECT

 public:
  enum class Preset { LastPass, Last24Hours, Last7Days, All, Custom };
  // Asks where a saved file goes: caption, file-type filter, suggested name; empty = cancel.
  using SaveChooser =
      std::function<QString(QWidget* parent, const QString& caption, const QString& filter, const QString& suggested)>;

  // location: the archive (as OpenArchive takes it). Opens with the channels ticked over All.
  explicit HistoryWindow(std::string location, QWidget* parent = nullptr, const std::vector<int>& channels = {0});
  ~HistoryWindow() override;

  const std::string& Location() const { return location_; }
  // Shows a preset range; the Last ones count back from the archive's latest frame and,
  // like All, have no end, so they follow frames added meanwhile.
  void ShowPreset(Preset preset);
  // Shows from..to (UTC, inclusive).
  void ShowRange(archive::Instant from, archive::Instant to);
  Preset CurrentPreset() const { return preset_; }
  const archive::TimeRange& Range() const { return range_; }
  // Ticks or unticks channel k as a click in the list would; false when it was refused.
  bool SetChannelTicked(int k, bool ticked);
  // What the window says below the chart (a refused channel, a failed read).
  QString Notice() const;
  // No read outstanding.
  bool Idle() const { return pending_ == 0; }

  HistoryChart* Chart() const { return chart_; }
  QTableWidget* Statistics() const { return stats_; }
  QTableWidget* PassList() const { return passList_; }
  QTreeWidget* ChannelList() const { return channelList_; }

  // The exports' title: the channels with their units, the range in view and the archive.
  QString Title() const;
  bool SavePng(const QString& path) const;
  bool SaveSvg(const QString& path) const;
  // Writes the ticked channels over the visible range off the interface thread, in the rows
  // of korvan-decode --export-csv; CsvSaved tells how it went.
  void SaveCsv(const QString& path);
  void CopyChart() const;
  void SetSaveChooser(SaveChooser chooser) { saveChooser_ = std::move(chooser); }
  // How often a range without an end looks for frames added to the archive; 0 never.
  void SetFollowInterval(int milliseconds);
  // Looks for new frames now (what the follow timer does).
  void FollowNow();

 signals:
  // Every read asked so far is answered.
  void BecameIdle();
  void CsvSaved(bool ok, const QString& message);
  // A frame's dialog opened (for the tests: the dialog is a child of the window).
  void FrameShown(std::int64_t frame);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void BuildChannelList(QWidget* parent);
  QWidget* BuildRangeBar(QWidget* parent);
  void BuildMenus();
  void Ask(HistoryReader& reader, std::function<std::function<void()>(archive::Store&)> job);
  void Answered();
  void ApplyRange(const archive::TimeRange& range);
  // Show: the From and To fields' texts as a range, or why not beside them.
  void ShowTypedRange();
  void LoadSeries(const std::vector<int>& channels);
  void LoadPasses();
  void UpdateExtent();
  // Follow's answer when frames came among those shown: the lines, passes and extent anew.
  void ShowFollowedWhole(const std::vector<int>& channels, std::vector<std::vector<archive::SeriesPoint>>& series);
  void ScheduleTables();
  void UpdateTables();
  void ShowFrame(std::int64_t frame);
  void SetNotice(const QString& text);
  void OnItemChanged(QTreeWidgetItem* item);
  void OnFilter(const QString& text);
  void SaveAs(const QString& caption, const QString& filter, const QString& suffix, int kind);
  std::optional<archive::Instant> Latest() const;

  std::string location_;
  ChannelTable channels_;
  std::unique_ptr<HistoryReader> reader_;      // series, passes and exports, in the order asked
  std::unique_ptr<HistoryReader> metaReader_;  // a clicked frame, beside a long series read
  std::unique_ptr<ReadingsCache> cache_;       // the range's readings: used on reader_'s thread only
  Preset preset_ = Preset::All;
  archive::TimeRange range_;
  std::uint64_t generation_ = 0;  // answers of an earlier range are dropped
  int pending_ = 0;
  bool extentKnown_ = false;
  bool started_ = false;    // the first range is asked for: a ticked channel is read at once
  bool following_ = false;  // a follow read is out
  bool placed_ = false;     // fitted on its screen at the first show
  std::optional<std::vector<archive::Pass>> allPasses_;
  std::vector<archive::Pass> passes_;  // of the range

  QLineEdit* filter_ = nullptr;
  QTreeWidget* channelList_ = nullptr;
  QButtonGroup* presets_ = nullptr;
  QLineEdit* fromEdit_ = nullptr;
  QLineEdit* toEdit_ = nullptr;
  QLabel* rangeError_ = nullptr;  // why the typed range was not shown
  HistoryChart* chart_ = nullptr;
  QLabel* notice_ = nullptr;
  QTableWidget* stats_ = nullptr;
  QTableWidget* passList_ = nullptr;
  QTimer* tablesTimer_ = nullptr;
  QTimer* followTimer_ = nullptr;
  SaveChooser saveChooser_;
};

}  // namespace korvan::ui
