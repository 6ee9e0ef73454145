#pragma once
// A data source: the link between a data set (an open query) and the controls that show it.
// Freeing either end detaches the controls, which then show nothing.
//
// Thread rule: like its data set — built on a worker, then used only by the UI thread (whose
// data operations run on a helper thread while it waits: data/UiWait.h, docs/threads.md).

#include "data/Query.h"

#include <vector>

class TDataSource;

/// A control's side of the link (a grid implements it).
class TDataLink {
public:
    virtual void DataSetChanged() = 0;   // opened, closed, replaced, enabled or disabled
    virtual void RowsFetched(int first, int count) = 0;
    virtual void DataSourceDestroyed() = 0;

protected:
    ~TDataLink() = default;
};

class TDataSource final : private TFDDataSetObserver {
public:
    TDataSource() = default;
    ~TDataSource();
    TDataSource(const TDataSource&) = delete;
    TDataSource& operator=(const TDataSource&) = delete;

    TFDQuery* DataSet() const noexcept { return dataSet_; }
    void SetDataSet(TFDQuery* q);
    bool Enabled() const noexcept { return enabled_; }
    void SetEnabled(bool e);
    /// The data set when enabled and open, else nullptr: what a control may show.
    TFDQuery* ActiveDataSet() const noexcept;

    void AddLink(TDataLink* l);
    void RemoveLink(TDataLink* l) noexcept;

private:
    void DataSetOpened() override { Changed(); }
    void DataSetClosed() override { Changed(); }
    void RowsFetched(int first, int count) override;
    void DataSetDestroyed() override;
    void Changed();

    TFDQuery* dataSet_ = nullptr;
    bool enabled_ = true;
    std::vector<TDataLink*> links_;
};
