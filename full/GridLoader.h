#pragma once
// The steps the names and families loaders share; each loader keeps its own fields and texts.

#include "data/Connection.h"
#include "data/DataSource.h"
#include "data/Query.h"
#include "rtl/Thread.h"

#include <QString>

#include <functional>

class TDBGrid;

namespace gridloader {

/// On the loader's thread: its own connection through "MyConnDefName" (then `showConnected`
/// on the UI thread, once connected), its query opened on `sql`, and an enabled data source
/// over it.
void Open(TThread& loader, TFDConnection*& connection, TFDQuery*& query, TDataSource*& source,
          const char* sql, const std::function<void()>& showConnected);

/// On the UI thread: the grid shows `source`; column 0 is "idUsers" (50 px), column 1 `field`
/// (80 px).
void Show(TDBGrid* grid, TDataSource* source, const QString& field);

/// Frees connection, query and data source in that order; the grid empties.
void Free(TFDConnection*& connection, TFDQuery*& query, TDataSource*& source);

}   // namespace gridloader
