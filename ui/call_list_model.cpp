#include "ui/call_list_model.h"

#include <QSize>
#include <QString>

namespace brevlan {

TCallListModel::TCallListModel(const CallList& list, int row_height, QObject* parent)
    : QAbstractListModel(parent),
      list_(list),
      row_height_(row_height),
      rows_(list.Count()),
      revision_(list.Revision()) {}

void TCallListModel::Refresh() {
    if (list_.Revision() == revision_) {
        return;
    }
    // One reset for any number of changes: the view lays out its rows anew
    // once, instead of once per added or removed entry.
    beginResetModel();
    rows_ = list_.Count();
    revision_ = list_.Revision();
    endResetModel();
}

int TCallListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rows_;
}

// The base class asks rowCount() and columnCount() through virtual calls for
// every index; the view's layout asks for an index of every row.
QModelIndex TCallListModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || row >= rows_ || column != 0 || parent.isValid()) {
        return QModelIndex();
    }
    return createIndex(row, 0);
}

QVariant TCallListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) {
        return QVariant();
    }
    switch (role) {
        case Qt::DisplayRole: {
            const int row = index.row();
            if (row >= list_.Count()) {
                return QString();
            }
            const std::string_view text = list_.At(row);
            return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
        }
        case Qt::SizeHintRole:
            // One line of the window's font; the width follows the view.
            return QSize(1, row_height_);
        default:
            return QVariant();
    }
}

Qt::ItemFlags TCallListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

}  // namespace brevlan
