#pragma once
// Loads the names view: on its own thread and connection it opens the names query, then hands
// a data source over the open result to the window's names grid.

#include "data/Connection.h"
#include "data/DataSource.h"
#include "data/Query.h"
#include "rtl/Thread.h"

class TNamesThread : public TThread {
public:
    TNamesThread() = default;
    /// Frees connection, query and data source in that order, which empties the grid. Release
    /// with delete: it waits for the thread (serving its synchronous calls) before this runs.
    ~TNamesThread() override;

    bool CheckTerminated() const { return Terminated(); }

    TFDConnection* FDConnectionNames = nullptr;
    TFDQuery* FDQueryNames = nullptr;
    TDataSource* DataSourceNames = nullptr;

protected:
    void Execute() override;

private:
    void showConnected();
    void showNamesOnMainForm();
};
