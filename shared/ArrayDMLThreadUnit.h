#pragma once
// The bulk-insert worker: on its own thread and connection it empties `users` and inserts
// ArraySize generated rows in one array execution, then reports on the UI thread.
// Both programs build it; ROWVANE_FULL selects the full program's variant (texts, release by
// the window, report on the status bar) over the single-purpose one (self-releasing, label).

#include "data/Connection.h"
#include "data/Query.h"
#include "rtl/Thread.h"

/// Rows for the next worker; written by the UI thread before it creates one. Each worker keeps
/// the value it found when it was created.
extern int ArraySize;

class TArrayDMLThread : public TThread {
public:
    TArrayDMLThread();
    /// Frees what the worker still owns. Release with delete, which waits for the thread first.
    ~TArrayDMLThread() override;
#ifdef ROWVANE_FULL
    /// True once the worker has been asked to stop.
    bool CheckTerminated() const {
        return Terminated();
    }
#endif
    int Count() const noexcept {
        return count_;
    }

    TFDConnection* FDConnectionDML = nullptr;
    TFDQuery* FDQueryDML = nullptr;

protected:
    void Execute() override;

private:
    void InsertRows();   // the job itself; Execute frames it with progress and the report
    void UpdateLabel();

    const int count_;
};
