/*
 * Passes a data set's events on to the linked controls. Changes of the data set, its open state or
 * Enabled all arrive as DataSetChanged, after which ActiveDataSet() tells a control what it may
 * show.
 */
#include "data/DataSource.h"

#include <algorithm>

TDataSource::~TDataSource() {
    if (dataSet_ != nullptr) dataSet_->RemoveObserver(this);
    // The list is emptied before the calls, so a RemoveLink made from DataSourceDestroyed finds
    // nothing to erase.
    const auto copy = links_;
    links_.clear();
    for (TDataLink* l : copy)
        l->DataSourceDestroyed();
}

void TDataSource::SetDataSet(TFDQuery* q) {
    if (q == dataSet_) return;
    if (dataSet_ != nullptr) dataSet_->RemoveObserver(this);
    dataSet_ = q;
    if (q != nullptr) q->AddObserver(this);
    Changed();
}

void TDataSource::SetEnabled(bool e) {
    if (e == enabled_) return;
    enabled_ = e;
    Changed();
}

TFDQuery* TDataSource::ActiveDataSet() const noexcept {
    return (enabled_ && dataSet_ != nullptr && dataSet_->Active()) ? dataSet_ : nullptr;
}

void TDataSource::AddLink(TDataLink* l) {
    if (std::find(links_.begin(), links_.end(), l) == links_.end()) links_.push_back(l);
}

void TDataSource::RemoveLink(TDataLink* l) noexcept {
    links_.erase(std::remove(links_.begin(), links_.end(), l), links_.end());
}

void TDataSource::RowsFetched(int first, int count) {
    if (!enabled_) return;
    const auto copy = links_;
    for (TDataLink* l : copy)
        l->RowsFetched(first, count);
}

void TDataSource::DataSetDestroyed() {
    // Cleared before the links are told, so they see no data set, and the destructor will not call
    // RemoveObserver on a destroyed query.
    dataSet_ = nullptr;
    Changed();
}

void TDataSource::Changed() {
    const auto copy = links_;
    for (TDataLink* l : copy)
        l->DataSetChanged();
}
