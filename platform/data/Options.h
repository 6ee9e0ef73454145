#pragma once
// A query's options: how array executions travel and how open results are fetched.

/// How an array execution travels to the server.
enum class TArrayDMLMode {
    Auto,             // the server's native bulk protocol where offered, else MultiRowInsert
    Bulk,             // native bulk protocol (array binding)
    MultiRowInsert,   // one prepared INSERT … VALUES (…),(…),… per piece
    RowByRow,         // one prepared execution per row (any statement)
};

struct TFDResourceOptions {
    /// Rows per batch of an array execution; larger arrays are sent in several batches.
    int ArrayDMLSize = 2147483647;
    TArrayDMLMode ArrayDMLMode = TArrayDMLMode::Auto;
};

struct TFDFetchOptions {
    int RowsetSize = 50;   // rows per portion fetched on demand
};
