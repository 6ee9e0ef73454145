/*
 * Builds the connection, query and data source behind a two-column grid, binds them to it and
 * frees them; Open must finish before Show.
 */
#include "GridLoader.h"

#include "MainUnit.h"
#include "ui/DBGrid.h"

namespace gridloader {

void Open(TThread& loader, TFDConnection*& connection, TFDQuery*& query, TDataSource*& source,
          const char* sql, const std::function<void()>& showConnected) {
    // Each object goes into the caller's pointer as soon as it exists, so Free can still release
    // it if a later step throws.
    connection = new TFDConnection();
    connection->ConnectionDefName = "MyConnDefName";
    connection->SetConnected(true);
    if (connection->Connected()) loader.Synchronize(showConnected);

    query = new TFDQuery();
    query->SetConnection(connection);
    query->SQL.Clear();
    query->SQL.SetText(sql);
    query->Open();

    source = new TDataSource();
    source->SetDataSet(query);
    source->SetEnabled(true);
}

void Show(TDBGrid* grid, TDataSource* source, const QString& field) {
    grid->SetDataSource(source);
    grid->Columns[0]->SetFieldName(QStringLiteral("idUsers"));
    grid->Columns[0]->SetWidth(50);
    grid->Columns[1]->SetFieldName(field);
    grid->Columns[1]->SetWidth(80);
}

void Free(TFDConnection*& connection, TFDQuery*& query, TDataSource*& source) {
    // Deleting null does nothing, so a partly finished Open or a repeated Free is handled.
    delete connection;
    connection = nullptr;
    delete query;
    query = nullptr;
    delete source;
    source = nullptr;
}

}   // namespace gridloader
