#pragma once
// The full program's start-up once per test process, against the test run's own server.

#include "DataModule.h"
#include "GuiTest.h"
#include "MainUnit.h"
#include "support/TestServer.h"
#include "ui/Application.h"
#include "ui/Forms.h"

#include <gtest/gtest.h>

namespace rvfull {

using namespace std::chrono_literals;

inline const QString kSuccess = QStringLiteral("Записи успешно добавлены в таблицу");

inline QString Status() { return Form1->StatusBar1->Panels[0]->Text(); }

inline rvtest::TestServer& Server() { return rvtest::TestServer::Shared(); }

/// Clicks "Connect and Add Records" and answers the prompt with text (nullptr: cancel).
inline void AddRecords(const char* text)
{
    if (text)
        rvgui::answerNextPrompt(QString::fromUtf8(text));
    else
        rvgui::cancelNextPrompt();
    rvgui::clickButton(Form1->AddRecords);
}

/// Rows the current bulk-insert worker has finished (its thread ended).
bool BulkDone();

}  // namespace rvfull
