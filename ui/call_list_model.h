#pragma once

#include <cstdint>

#include <QAbstractListModel>

#include "engine/call_list.h"

namespace brevlan {

// Shows a CallList in a list view, one row per entry and in list order,
// without copying it: the rows are read from the list when they are painted.
//
// The list changes underneath while a run fills it; Refresh() tells the view
// the new number of rows. Until then the view keeps the row count it knows,
// and rows past the list's end read as empty.
class TCallListModel final : public QAbstractListModel {
    Q_OBJECT

  public:
    TCallListModel(const CallList& list, int row_height, QObject* parent = nullptr);

    // Brings the view up to the list's current content; does nothing when the
    // list has not changed since the last call.
    void Refresh();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex index(int row, int column = 0,
                      const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

  private:
    const CallList& list_;
    int row_height_;
    int rows_ = 0;
    std::uint64_t revision_ = 0;
};

}  // namespace brevlan
