// The widget commands read from a pipe, as a scripted tour sends them.
#include "shell/CommandDriver.h"

#include "support/TempDir.h"

#include <QImage>
#include <QLabel>
#include <QScrollArea>
#include <QTabBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

// A window with a tab bar and a page taller than its scroll area.
struct Window {
    QWidget window;
    QTabBar* tabs = new QTabBar(&window);

    Window()
    {
        // The driver finds widgets by object name; "tourWindow" and "tabs" are the names the
        // commands below use.
        window.setObjectName("tourWindow");
        tabs->setObjectName("tabs");
        tabs->addTab("Chart");
        tabs->addTab("Outages & Export");
        auto* scroll = new QScrollArea(&window);
        auto* page = new QLabel("tall page");
        // The page is 900 px high inside a 300 px window, so only a capture of the whole scrolled
        // page reaches that height.
        page->setMinimumSize(300, 900);
        scroll->setWidget(page);
        auto* column = new QVBoxLayout(&window);
        column->addWidget(tabs);
        column->addWidget(scroll);
        window.resize(400, 300);
        window.show();
    }
};

class CommandDriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The driver reads commands from input[0]; the test writes them to input[1].
        ASSERT_EQ(::pipe(input), 0);
        // Answers go to an anonymous temporary file, which ask reads back by file position.
        out = std::tmpfile();
        driver = new orvane::app::CommandDriver(input[0], out, &window.window);
    }
    void TearDown() override
    {
        ::close(input[1]);
        ::close(input[0]);
        std::fclose(out);
    }
    // Sends `command` and returns its answer line.
    std::string ask(const std::string& command)
    {
        const std::string line = command + "\n";
        EXPECT_EQ(::write(input[1], line.data(), line.size()), ssize_t(line.size()));
        // Remembers where the answer will begin, then waits up to 200 × 10 ms for the file to
        // grow. qWait keeps the event loop running, so the driver can read the pipe and write its
        // answer.
        const long start = std::ftell(out);
        for (int i = 0; i < 200; ++i) {
            QTest::qWait(10);
            std::fflush(out);
            if (std::ftell(out) > start) {
                break;
            }
        }
        std::string answer(size_t(std::ftell(out) - start), '\0');
        // Reads only the new bytes, then seeks back to the end so the driver's next answer appends
        // after them.
        std::fseek(out, start, SEEK_SET);
        const size_t read = std::fread(answer.data(), 1, answer.size(), out);
        answer.resize(read);
        std::fseek(out, 0, SEEK_END);
        return answer;
    }

    Window window;
    int input[2] = {-1, -1};
    std::FILE* out = nullptr;
    orvane::app::CommandDriver* driver = nullptr;
};

TEST_F(CommandDriverTest, PicksTabsByTheirLabel)
{
    EXPECT_EQ(ask("choose tabs Outages & Export"), "done choose tabs Outages & Export\n");
    EXPECT_EQ(window.tabs->currentIndex(), 1);
    EXPECT_EQ(ask("choose tabs Chart"), "done choose tabs Chart\n");
    EXPECT_EQ(window.tabs->currentIndex(), 0);
}

TEST_F(CommandDriverTest, CapturesTheWidgetAndAScrolledPageWhole)
{
    orvane::test::TempDir dir;
    const std::string file = (dir / "window.png").string();
    EXPECT_EQ(ask("capture tourWindow " + file), "done capture tourWindow " + file + "\n");
    // A capture is the window in device pixels: its size times the device pixel ratio.
    EXPECT_EQ(QImage(QString::fromStdString(file)).size(), window.window.size() * window.window.devicePixelRatio());
    // The same capture also writes a "-whole" file beside it, tall enough to hold the 900 px page.
    const QImage whole(QString::fromStdString((dir / "window-whole.png").string()));
    EXPECT_GE(whole.height(), 900);

    // A directory that does not exist makes the write fail; the answer then starts with "failed"
    // and names the path.
    const std::string nowhere = (dir / "missing" / "x.png").string();
    EXPECT_EQ(ask("capture tourWindow " + nowhere), "failed capture tourWindow " + nowhere + ": cannot write " + nowhere + "\n");
}

}  // namespace
