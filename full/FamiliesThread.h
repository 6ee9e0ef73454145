#pragma once
// Loads the families view: on its own thread and connection it opens the families query, then hands
// a data source over the open result to the window's families grid.

#include "data/Connection.h"
#include "data/DataSource.h"
#include "data/Query.h"
#include "rtl/Thread.h"

class TFamiliesThread : public TThread {
public:
    TFamiliesThread() = default;
    /// Frees connection, query and data source in that order, which empties the grid. Release
    /// with delete: it waits for the thread (serving its synchronous calls) before this runs.
    ~TFamiliesThread() override;

    bool CheckTerminated() const { return Terminated(); }

    TFDConnection* FDConnectionFamilies = nullptr;
    TFDQuery* FDQueryFamilies = nullptr;
    TDataSource* DataSourceFamilies = nullptr;

protected:
    void Execute() override;

private:
    void showConnected();
    void showFamiliesOnMainForm();
};
