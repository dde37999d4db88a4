// Every window and dialog the desktop opens, on one offscreen screen of 1280 x 768 (the
// smallest the desktop is made for) with the program's screen fit installed: each lies on the
// screen's available area and each of its visible buttons lies there whole, with room for its
// text. The windows come from one table; a scan of the desktop's sources finds every dialog the
// code can open (each class of dialog or window, each hosted form's title), and one the table
// does not open fails the test, so a new dialog is covered by a row, not a new test.
#include "DesktopTestEnvironment.h"
#include "FakeUnit.h"
#include "RightsOnly.h"
#include "UnitWindowOpen.h"

#include "DEPlotSettings.h"
#include "JobTree.h"
#include "MainWindow.h"
#include "Mnemonic.h"
#include "SCADAConnection.h"
#include "ScreenFit.h"
#include "StartOptions.h"
#include "UnitCommands.h"
#include "UserPrompt.h"
#include "WidgetDialog.h"
#include "WindowParts.h"
#include "dlgChangeNameForHost.h"
#include "dlgConnectionStatus.h"
#include "dlgCreateUser.h"
#include "dlgDeleteUser.h"
#include "dlgDeviceSearch.h"
#include "dlgDownloadDataOptions.h"
#include "dlgEditLocalUser.h"
#include "dlgEmailFile.h"
#include "dlgExportProgress.h"
#include "dlgInputPower.h"
#include "dlgInputSampleRate.h"
#include "dlgInputScaling.h"
#include "dlgLogin.h"
#include "dlgMODBUSMasterCreateGauge.h"
#include "dlgMODBUSMasterSlaveAddRemove.h"
#include "dlgMODBUSMasterSlaveTypeHelp.h"
#include "dlgManageDataDatePicker.h"
#include "dlgSNMPPassword.h"
#include "dlgSaveLoadConfig.h"
#include "dlgSelectJob.h"
#include "dlgSetDescription.h"
#include "dlgShellOptions.h"
#include "dlgUpdateSoftware.h"
#include "dlgUserManager.h"
#include "wgtAddGauge.h"
#include "wgtCertificateCreateGroup.h"
#include "wgtCertificateManager.h"
#include "wgtCorrelationDecoder.h"
#include "wgtDEMnemonicConfig.h"
#include "wgtDEScaleGroupConfig.h"
#include "wgtDESelectMnemonics.h"
#include "wgtDiagnosticAnalysis.h"
#include "wgtDynamicSettingsAddSetting.h"
#include "wgtExportData.h"
#include "wgtFindDevice.h"
#include "wgtHXRChangeAddress.h"
#include "wgtIdentityRequestView.h"
#include "wgtMODBUSMap.h"
#include "wgtMODBUSMasterSlaveTypeConfigure.h"
#include "wgtMODBUSMasterSlaveTypes.h"
#include "wgtMODBUSRegisterEditor.h"
#include "wgtMODBUSRegisterGroupEditor.h"
#include "wgtMODBUSRegisterGroups.h"
#include "wgtMainSettings.h"
#include "wgtMnemonicManager.h"
#include "wgtMnemonicManagerEditMnemonic.h"
#include "wgtQuickViewCSV.h"
#include "wgtReprocessSwappedCOE.h"
#include "wgtSCADAConnection.h"
#include "wgtSerialLog.h"
#include "wgtTLAuthorizeUser.h"
#include "wgtTLBlockChainEditor.h"
#include "wgtTLImportQR.h"
#include "wgtTLManageGroupMembership.h"
#include "wgtTLManagePermissions.h"
#include "wgtTLPermissionSelect.h"
#include "wgtTLSelectIdentity.h"
#include "wgtTimeCorrection.h"

#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtGui/QImage>
#include <QtGui/QScreen>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QAbstractScrollArea>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace UnitCommand;

namespace
{
// Opens the desktop's windows one after another from a table and measures each as it stands on the
// screen, then holds the table against the sources. The fixture supplies a connected unit window
// under a wide set of rights, and most rows hang their dialog on it. A row's key must be spelt as
// the source scan reports it, for what the scan finds is looked up among the keys of the opened
// rows. The images are saved beside the program's folder, whether the window fits or not.
void saveImage(QWidget *window, const QString &name)
{
    const QString folder = QCoreApplication::applicationDirPath() +
                           QStringLiteral("/../test-artifacts/gaugedesk_window_fit_tests");
    QDir().mkpath(folder);
    window->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

QString fileNameOf(const QString &title)
{
    // Each run of other characters becomes one dash, so a title is usable as a file name: Add
    // Permission(s) becomes add-permission-s- with the dash of the closing bracket left at the
    // end.
    QString name = title.toLower();
    name.replace(QRegularExpression(QStringLiteral("[^a-z0-9]+")), QStringLiteral("-"));
    return name;
}

// Whether the widget lies inside a scroll area's viewport: the user scrolls to it.
bool insideScrolledView(const QWidget *widget, const QWidget *window)
{
    // Climbs from the widget's parent and asks of each ancestor whether it is the viewport of the
    // scroll area around it. Comparing with viewport() keeps out the area's own scroll bars and
    // corner, which are its children too but do not scroll. The climb ends at the window, so an
    // area that holds the window itself does not count.
    for (const QWidget *w = widget->parentWidget(); w && w != window; w = w->parentWidget())
        if (const auto *area = qobject_cast<const QAbstractScrollArea *>(w->parentWidget()))
            if (area->viewport() == w)
                return true;
    return false;
}

// The window lies on the 1280 x 768 area; each visible button outside the scrolled views lies
// whole in the window, and a push button has at least the width its text needs.
::testing::AssertionResult fitsTheSmallestScreen(QWidget *window)
{
    // Showing a window posts layout and resize events, and handling those can post more, so one
    // pass may leave the window not yet settled.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    const QRect area = window->screen()->availableGeometry();
    const std::string title = window->windowTitle().toStdString();
    // A run on another screen size is reported as such, so that it is not mistaken for a window
    // that fails to fit.
    if (area.size() != QSize(1280, 768))
        return ::testing::AssertionFailure() << "the screen is " << area.width() << "x" << area.height();
    // The frame is measured, not only the contents: a title bar off the screen could not be
    // reached to move the window.
    const QRect frame = window->frameGeometry();
    if (!area.contains(frame))
        return ::testing::AssertionFailure() << title << " opens " << frame.width() << "x" << frame.height()
                                             << "+" << frame.x() << "+" << frame.y();
    for (const QAbstractButton *button : window->findChildren<QAbstractButton *>()) {
        // A button of no size (a table's corner) offers nothing to press.
        if (!button->isVisibleTo(window) || button->size().isEmpty() || insideScrolledView(button, window))
            continue;
        const QRect inWindow = WindowParts::inWindow(button);
        const std::string what =
            title + ": " + button->objectName().toStdString() + " \"" + button->text().toStdString() + "\"";
        // The two rectangles differ when something between the button and the window cuts part of
        // it away.
        if (WindowParts::shownPart(button) != inWindow)
            return ::testing::AssertionFailure()
                   << what << " at " << inWindow.x() << "," << inWindow.y() << " " << inWindow.width() << "x"
                   << inWindow.height() << " is not whole in " << window->width() << "x" << window->height();
        // Limited to push buttons with a text; their minimum size hint is the room the text and
        // the frame need.
        if (qobject_cast<const QPushButton *>(button) && !button->text().isEmpty() &&
            button->width() < button->minimumSizeHint().width())
            return ::testing::AssertionFailure()
                   << what << " is " << button->width() << " wide, its text needs "
                   << button->minimumSizeHint().width();
    }
    // A hosted form scrolls only where its minimum is larger than the screen.
    if (const auto *dialog = qobject_cast<const WidgetDialog *>(window)) {
        // There may be no scroll area, and then nothing is checked. With 24 pixels kept back each
        // way the limit is 1256 by 744: a form that needs 1000 by 744 must not scroll, one that
        // needs 1000 by 745 may.
        const auto *scroll =
            dialog->findChild<const QAbstractScrollArea *>(QStringLiteral("widgetDialogScroll"));
        const QSize needed = dialog->hostedWidget()->minimumSizeHint();
        if (scroll && needed.width() <= area.width() - 24 && needed.height() <= area.height() - 24)
            return ::testing::AssertionFailure()
                   << title << " scrolls its form of " << needed.width() << "x" << needed.height()
                   << " on a screen of " << area.width() << "x" << area.height();
    }
    return ::testing::AssertionSuccess();
}

// The dialogs the desktop's sources can open: each class derived from a dialog or main window
// (through any of the desktop's own dialog classes) and each title a form is hosted under (the
// file's name where the title is computed). Qt's own message, input, file and progress dialogs
// size themselves.
QSet<QString> dialogsInTheSources()
{
    QSet<QString> found;
    // Maps each class to the first public base named in its declaration. Whether that base leads
    // to a dialog is settled after the files are read, as a base may stand in a file met later.
    QMap<QString, QString> baseOf;
    // Reads text, not C++: class Alpha final : public Beta gives the pair Alpha and Beta, and a
    // second base is not seen.
    const QRegularExpression derived(QStringLiteral(R"(class\s+(\w+)\s*(?:final\s*)?:\s*public\s+(\w+))"));
    // Takes the second argument of a hosting call, up to the next comma. For new
    // WidgetDialog(this, tr("Find Device"), form) that is tr("Find Device"), and the pattern below
    // strips it to Find Device. A title expression with a comma inside is cut there and no longer
    // matches a plain literal.
    const QRegularExpression hosted(
        QStringLiteral(R"((?:new\s+WidgetDialog|WidgetDialog::run)\(\s*[\w>()-]+\s*,\s*([^,]+?)\s*,)"));
    // The longer raw string delimiter is needed because the pattern itself holds a closing bracket
    // followed by a quote, which would end a plain raw string.
    const QRegularExpression literal(QStringLiteral(R"re(^(?:QStringLiteral|tr)\("([^"]+)"\)$)re"));
    QDirIterator it(QStringLiteral(GAUGEDESK_SOURCES_DIR), {QStringLiteral("*.h"), QStringLiteral("*.cpp")},
                    QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Left out, so that a dialog class made for a test, or a hosting call written in one, does
        // not ask for a row here.
        if (path.contains(QLatin1String("/tests/")) || path.contains(QLatin1String("/common/widgets/")))
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(file.readAll());
        for (auto m = derived.globalMatch(text); m.hasNext();) {
            const auto match = m.next();
            baseOf.insert(match.captured(1), match.captured(2));
        }
        for (auto m = hosted.globalMatch(text); m.hasNext();) {
            const QString title = m.next().captured(1);
            const auto named = literal.match(title);
            // A computed title is filed under its source file's name, so several such calls in one
            // file share a key and one row satisfies them all. The table can therefore hold more
            // rows than the scan asks for, as it does for wgtDESelectMnemonics.cpp.
            found << (named.hasMatch() ? named.captured(1) : QFileInfo(path).fileName());
        }
    }
    QSet<QString> dialogs{QStringLiteral("QDialog"), QStringLiteral("QMainWindow")};
    // Repeats until a pass adds nothing, because the map runs by name and not by inheritance. With
    // Alpha on Beta and Beta on QDialog, the first pass meets Alpha too early and adds only Beta,
    // the second adds Alpha, the third ends the loop.
    for (bool grown = true; grown;) {
        grown = false;
        for (auto entry = baseOf.cbegin(); entry != baseOf.cend(); ++entry)
            if (dialogs.contains(entry.value()) && !dialogs.contains(entry.key())) {
                dialogs << entry.key();
                grown = true;
            }
    }
    dialogs.remove(QStringLiteral("QDialog"));
    dialogs.remove(QStringLiteral("QMainWindow"));
    // The hosting dialog is covered through the titles of the forms it holds.
    dialogs.remove(QStringLiteral("WidgetDialog"));
    return found + dialogs;
}

// Gives the test one unit window, opened under rights wide enough to bring out its pages and
// buttons, with the questions of the forms answered by script. The connection pointer is a plain
// one taken from the window, so it must not be used once that connection has ended.
class WindowFit : public ::testing::Test
{
protected:
    // Runs once, before the first window of the suite is made, so that the windows opened here all
    // go through the fit.
    static void SetUpTestSuite()
    {
        // As the program does.
        ScreenFit::install(qApp);
    }
    void SetUp() override
    {
        main = std::make_unique<MainWindow>(StartOptions{});
        // Replaces the rights before the unit window is built, since a window offers its controls
        // by the rights in force then; buttons left out would go unmeasured.
        rights = std::make_unique<DesktopTest::RightsOnly>(
            QStringList{"debug", "shell", "testFunctionality", "control", "changeNetwork", "viewSystemTab",
                        "viewData", "downloadData", "advancedFunctions", "diagnostics", "authorizeUsers"});
        window = DesktopTest::openUnitWindow(unit, main.get(), QStringLiteral("window-fit"));
        ASSERT_NE(window, nullptr);
        connection = window->connection();
        unit.send(MESSAGE_VERSION, "S", "v3.32");
        // The window asks about the login only after it has a version. The information and the job
        // are sent ahead of the answer, so they are in place when the window carries on.
        ASSERT_TRUE(unit.waitFor(MESSAGE_CHECK_LOGIN_REQUIRED));
        unit.send(MESSAGE_GET_SYSTEM_INFO, "iSSS", 7, "2301-00417", "v3.32", "North pad rig 7");
        unit.send(MESSAGE_GET_JOB, "S", "Default");
        unit.send(MESSAGE_CHECK_LOGIN_REQUIRED, "c", 0);
        ASSERT_TRUE(waitUntil([&] { return window->connection()->job() == QLatin1String("Default"); }));
        main->show();
    }
    void TearDown() override
    {
        // The window goes while its rights and main window still exist; the rights are given back
        // before the main window ends.
        delete window.data();
        rights.reset();
        main.reset();
    }

    // A form hosted as the code hosts it, with the minimum size the code gives it.
    std::function<QWidget *()> hosted(const QString &title, int width, int height,
                                      std::function<QWidget *()> form)
    {
        // Nothing is built until the row is opened: the function keeps title, size and form maker
        // by copy and reads the window pointer from the fixture when it runs. The caller has to
        // delete the dialog returned. Several rows ask for a height of 800, more than the screen's
        // 768, so the installed fit has to bring them down.
        return [this, title, form, width, height]() -> QWidget * {
            return new WidgetDialog(window, title, form(), width, height);
        };
    }

    // Any question a form asks while it opens gets the cancel answer, without a window.
    UserPrompt::Script script;
    FakeUnit unit;
    std::unique_ptr<MainWindow> main;
    std::unique_ptr<DesktopTest::RightsOnly> rights;
    SCADAConnection *connection = nullptr;
    QPointer<wgtSCADAConnection> window;
};

TEST_F(WindowFit, EveryWindowAndDialogLiesWholeOnTheSmallestScreen)
{
    // The dialogs open from a page of the main window, as the code opens them.
    QWidget *parent = window;
    // A lambda cannot capture a member by name, so the pointer gets a local copy for the rows that
    // take it by value.
    SCADAConnection *link = connection;
    // A job of two gauges, so that the export page shows its whole form.
    const QString workspace = DesktopTest::freshFolder(QStringLiteral("window-fit-data"));
    const QString folder = workspace + QStringLiteral("/data");
    JobTreeSpec spec;
    spec.root = workspace + QStringLiteral("/unit");
    spec.firstDay = QDate(2025, 11, 1);
    spec.days = 1;
    spec.interval = 600;
    QString error;
    ASSERT_TRUE(writeJobTree(spec, &error)) << error.toStdString();
    const QString job = folder + QStringLiteral("/SN_300/wellA");
    // Only the parent folder is made: the renaming below puts wellA itself in place and would fail
    // on a folder already there.
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/SN_300")));
    // The job tree is written with data and config side by side. The two moves turn it into the
    // layout the export page is given, where the config folder lies inside the job, so the data
    // has to move first.
    ASSERT_TRUE(QDir().rename(spec.root + QStringLiteral("/root/data/wellA"), job));
    ASSERT_TRUE(
        QDir().rename(spec.root + QStringLiteral("/root/config/wellA"), job + QStringLiteral("/config")));
    // The rows reach this and the picture below by reference, so both must live until the loop
    // over the table is done.
    const Mnemonic mnemonic;
    const QImage picture(600, 600, QImage::Format_RGB32);
    // One window to open. The loop calls open once and deletes the result, apart from the main
    // window. A base class found by the scan needs a row too, so InputSettingDialog is opened
    // through dlgInputPower.
    struct Row {
        QString key; // the class, the title or the file the source scan finds
        std::function<QWidget *()> open;
    };
    const std::vector<Row> rows = {
        // The main window with the unit window on its System page.
        {QStringLiteral("MainWindow"),
         [&]() -> QWidget * {
             // Only the current page's buttons count as visible, so the System page is brought to
             // the front to have its buttons measured.
             window->tabs()->setCurrentWidget(window->findChild<QWidget *>(QStringLiteral("tabSystem")));
             return main.get();
         }},
        // Hosted forms.
        {QStringLiteral("Select User Digital Identity"),
         hosted("Select User Digital Identity", 400, 450, [] { return new wgtTLSelectIdentity; })},
        {QStringLiteral("Add Permission(s)"),
         hosted("Add Permission(s)", 400, 450, [] { return new wgtTLPermissionSelect({}); })},
        {QStringLiteral("Authorize User"),
         hosted("Authorize User", 400, 450,
                [] { return new wgtTLAuthorizeUser(TLCloudEngine::engine().identity().serialize()); })},
        {QStringLiteral("Create Group Identity"),
         hosted("Create Group Identity", 400, 450,
                [] { return new wgtCertificateCreateGroup(nullptr, TLIdentity::Group); })},
        {QStringLiteral("Import QR Code"),
         hosted("Import QR Code", 400, 450, [] { return new wgtTLImportQR; })},
        {QStringLiteral("Manage Permissions"),
         hosted("Manage Permissions", 400, 450,
                [] { return new wgtTLManagePermissions(TLCloudEngine::engine().identity().md5()); })},
        {QStringLiteral("Manage Group Memberships"),
         hosted("Manage Group Memberships", 400, 450,
                [] { return new wgtTLManageGroupMembership(TLCloudEngine::engine().identity().md5()); })},
        {QStringLiteral("Block Chain Editor"),
         hosted("Block Chain Editor", 640, 400,
                [] { return new wgtTLBlockChainEditor(TLCloudEngine::engine().identity().md5()); })},
        {QStringLiteral("Identity Request"),
         hosted("Identity Request", 630, 450,
                [&] { return new wgtIdentityRequestView(picture, QStringLiteral("request.png")); })},
        {QStringLiteral("wgtDESelectMnemonics.cpp"),
         hosted(
             "Mnemonic Configuration", 400, 450,
             [] { return new wgtDEMnemonicConfig(DEMnemonicPlotSettings(), QStringLiteral("Pressure")); })},
        {QStringLiteral("wgtDESelectMnemonics.cpp"),
         hosted("Scale Group Configuration", 400, 450,
                [] { return new wgtDEScaleGroupConfig(DEScaleGroup()); })},
        {QStringLiteral("Configure Mnemonics"),
         hosted("Configure Mnemonics", 400, 450,
                [] { return new wgtDESelectMnemonics(nullptr, DEPlotSettings(), {}); })},
        {QStringLiteral("MODBUS Map"), hosted("MODBUS Map", 1024, 800, [] { return new wgtMODBUSMap; })},
        {QStringLiteral("Slave Type MODBUS Registers"),
         hosted("Slave Type MODBUS Registers", 1024, 800, [] { return new wgtMODBUSMap; })},
        {QStringLiteral("Mnemonic Definitions"),
         hosted("Mnemonic Definitions", 640, 800, [link] { return new wgtMnemonicManager(link); })},
        {QStringLiteral("MODBUS Slave Types"),
         hosted("MODBUS Slave Types", 640, 400, [] { return new wgtMODBUSMasterSlaveTypes; })},
        {QStringLiteral("wgtMODBUSMasterSlaveTypes.cpp"),
         hosted("Slave Type", 1024, 800, [link] { return new wgtMODBUSMasterSlaveTypeConfigure(link); })},
        {QStringLiteral("MODBUS Register Groups"),
         hosted("MODBUS Register Groups", 1024, 800, [link] { return new wgtMODBUSRegisterGroups(link); })},
        {QStringLiteral("wgtMODBUSRegisterGroups.cpp"),
         hosted("Register Group", 800, 600, [] { return new wgtMODBUSRegisterGroupEditor; })},
        {QStringLiteral("Add Register"),
         hosted("Add Register", 800, 400, [] { return new wgtMODBUSRegisterEditor; })},
        {QStringLiteral("wgtMODBUSPortConfig.cpp"),
         hosted("Serial Monitor", 400, 450, [link] { return new wgtSerialLog(link, 1); })},
        {QStringLiteral("Add Setting"),
         hosted("Add Setting", 400, 250, [] { return new wgtDynamicSettingsAddSetting(QString(), {}); })},
        {QStringLiteral("Add Mnemonic"),
         hosted("Add Mnemonic", 386, 136, [&] { return new wgtMnemonicManagerEditMnemonic(&mnemonic); })},
        {QStringLiteral("Find Device"), hosted("Find Device", 640, 100, [] { return new wgtFindDevice; })},
        {QStringLiteral("Diagnostic File Analysis"),
         hosted("Diagnostic File Analysis", 400, 450, [] { return new wgtDiagnosticAnalysis; })},
        {QStringLiteral("Global Settings"),
         hosted("Global Settings", 400, 450, [] { return new wgtMainSettings; })},
        {QStringLiteral("Certificate Manager"),
         hosted("Certificate Manager", 400, 450, [] { return new wgtCertificateManager; })},
        {QStringLiteral("Add Gauge"),
         hosted("Add Gauge", 350, 140, [parent] { return new wgtAddGauge(nullptr, parent); })},
        {QStringLiteral("Change HXR Address"),
         hosted("Change HXR Address", 300, 150,
                [parent] { return new wgtHXRChangeAddress(nullptr, 33, parent); })},
        {QStringLiteral("Correlation Decoder"),
         hosted("Correlation Decoder", 400, 450, [] { return new wgtCorrelationDecoder; })},
        {QStringLiteral("Export Data"),
         hosted("Export Data", 400, 450,
                [&] { return new wgtExportData(folder, QStringLiteral("300"), QStringLiteral("wellA")); })},
        {QStringLiteral("Export Data Quick View"),
         hosted("Export Data Quick View", 400, 450, [] { return new wgtQuickViewCSV; })},
        {QStringLiteral("Time Correction"),
         hosted("Time Correction", 400, 450, [] { return new wgtTimeCorrection; })},
        {QStringLiteral("Reprocess COE Swap"),
         hosted("Reprocess COE Swap", 400, 450,
                [&] {
                    // Names the folder SN_300/wellA moved into place above, as the export row
                    // does.
                    return new wgtReprocessSwappedCOE(folder, QStringLiteral("300"), QStringLiteral("wellA"));
                })},
        // Dialogs of their own.
        {QStringLiteral("dlgChangeNameForHost"),
         [&] {
             return new dlgChangeNameForHost(QStringLiteral("10.0.0.1:2000"), QStringLiteral("North rig"),
                                             parent);
         }},
        {QStringLiteral("dlgConnectionStatus"), [&] { return new dlgConnectionStatus(parent); }},
        {QStringLiteral("dlgCreateUser"), [&] { return new dlgCreateUser(link, parent); }},
        {QStringLiteral("dlgDeleteUser"), [&] { return new dlgDeleteUser(link, parent); }},
        {QStringLiteral("dlgDeviceSearch"), [&] { return new dlgDeviceSearch(parent); }},
        {QStringLiteral("dlgDownloadDataOptions"), [&] { return new dlgDownloadDataOptions(link, parent); }},
        {QStringLiteral("dlgEditLocalUser"),
         [&] {
             return new dlgEditLocalUser(QStringLiteral("engineer"), QStringLiteral("Test Engineer"),
                                         QStringLiteral("Kestrova"), QStringLiteral("Field"), QString(),
                                         QString(), QString(), false, parent);
         }},
        {QStringLiteral("dlgEmailFile"),
         [&] {
             return new dlgEmailFile(parent, QStringLiteral("export.csv"), QStringLiteral("a@example.com"),
                                     QStringLiteral("b@example.com"), QStringLiteral("Export"),
                                     QStringLiteral("Attached."), QByteArray(1000, 'x'));
         }},
        {QStringLiteral("dlgExportProgress"), [&] { return new dlgExportProgress(parent); }},
        {QStringLiteral("dlgInputPower"), [&] { return new dlgInputPower(link, 3, parent); }},
        {QStringLiteral("dlgInputSampleRate"),
         [&] { return new dlgInputSampleRate(link, 3, int(CardType::Analog420Input), parent); }},
        {QStringLiteral("dlgInputScaling"),
         [&] { return new dlgInputScaling(link, 3, int(CardType::Analog420Input), parent); }},
        {QStringLiteral("InputSettingDialog"), [&] { return new dlgInputPower(link, 3, parent); }},
        {QStringLiteral("dlgLogin"), [&] { return new dlgLogin(link, QByteArray(16, 'c'), parent); }},
        {QStringLiteral("dlgMODBUSMasterCreateGauge"),
         [&] { return new dlgMODBUSMasterCreateGauge(nullptr, 1, -1, QString(), parent); }},
        {QStringLiteral("dlgMODBUSMasterSlaveAddRemove"),
         [&] { return new dlgMODBUSMasterSlaveAddRemove(link, true, parent); }},
        {QStringLiteral("dlgMODBUSMasterSlaveTypeHelp"),
         [&] { return new dlgMODBUSMasterSlaveTypeHelp(parent); }},
        {QStringLiteral("dlgManageDataDatePicker"),
         [&] {
             const QDate today = QDate::currentDate();
             return new dlgManageDataDatePicker(parent, today.addDays(-30), today, {}, {}, link);
         }},
        {QStringLiteral("dlgNewJob"), [&] { return new dlgNewJob(link, parent); }},
        {QStringLiteral("dlgSNMPPassword"), [&] { return new dlgSNMPPassword(parent); }},
        {QStringLiteral("dlgSaveLoadConfig"), [&] { return new dlgSaveLoadConfig(link, folder, parent); }},
        {QStringLiteral("dlgSelectJob"), [&] { return new dlgSelectJob(link, parent); }},
        {QStringLiteral("dlgSetDescription"), [&] { return new dlgSetDescription(link, parent); }},
        {QStringLiteral("dlgShellOptions"),
         [&] { return new dlgShellOptions(link, QStringLiteral("DejaVu Sans Mono"), 10, parent); }},
        {QStringLiteral("dlgUpdateSoftware"), [&] { return new dlgUpdateSoftware(parent, link); }},
        {QStringLiteral("dlgUserManager"), [&] { return new dlgUserManager(link, parent); }},
    };

    QSet<QString> opened;
    int index = 0;
    for (const Row &row : rows) {
        QWidget *shown = row.open();
        ASSERT_NE(shown, nullptr) << row.key.toStdString();
        // Noted before the window is measured, so a window that does not fit is not reported as
        // lacking a row as well.
        opened << row.key;
        const QString title = shown->windowTitle().isEmpty() ? row.key : shown->windowTitle();
        SCOPED_TRACE(row.key.toStdString() + " (" + title.toStdString() + ")");
        shown->show();
        // Not an ASSERT: one misfit leaves the remaining rows to be measured, and the window is
        // still deleted below.
        EXPECT_TRUE(fitsTheSmallestScreen(shown));
        // The running number, padded to two digits, keeps the images in table order, the first
        // being 01.
        saveImage(shown,
                  QStringLiteral("%1-%2").arg(++index, 2, 10, QLatin1Char('0')).arg(fileNameOf(title)));
        // Deleted before the next row opens, so that the dialogs do not pile up on the unit
        // window. The main window belongs to the fixture.
        if (shown != main.get())
            delete shown;
    }
    const QSet<QString> inTheSources = dialogsInTheSources();
    // Guards the loop below: a scan that read nothing, say from a wrong folder, would leave it
    // empty and passing.
    EXPECT_GE(inTheSources.size(), 50) << "the scan finds the desktop's dialogs";
    // The comparison runs one way. A row whose key the scan does not find is still opened and
    // measured, but nothing complains about it.
    for (const QString &dialog : inTheSources)
        EXPECT_TRUE(opened.contains(dialog)) << "no row opens " << dialog.toStdString();
}
} // namespace
