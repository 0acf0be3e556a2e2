// The preview dialog: one image of the list as it is ("原始") and as lossy
// compression at the chosen quality would make it ("有损"), the quality bar,
// and the quality carried back to the main window's settings on close.
// The engine renders the views for the main window (preview.cpp); the
// dialog only shows them and their sizes, and stays responsive while a view
// renders.
#pragma once

#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>
#include <cstdint>

class MainWindow;

class PreviewDialog : public QDialog {
    Q_OBJECT

public:
    explicit PreviewDialog(MainWindow* main_window);

    // The form's show handler: takes the quality from the main window,
    // shows the original view, maximizes for a large picture, and shows the
    // dialog modally (without a nested event loop). Hides QWidget::show on
    // purpose: the main window opens the dialog through it.
    void show();
    void view_lossy();
    void view_original();
    void do_close();
    void change_status_apply();
    void FormKeyUp(QKeyEvent* event);
    void do_focus();

    void apply_lossy();
    bool check_settings() const;
    void set_from_preview();
    void disable_stuff();
    // Enables every control but the button of the view now shown.
    void change_status_button(bool lossy_shown);
    void do_message_bar(int code);

    // The main window's lossy request has ended: its picture or the
    // previous one is shown with its size.
    void lossy_rendered();

    // The rule of the form: a picture at least 850 wide or 540 high opens
    // the dialog maximized.
    static bool opens_maximized(const QSize& picture);

    bool busy() const { return busy_; }
    QString status_text() const { return stbMain_panel->text(); }
    // The picture now shown, before it is scaled to the dialog.
    const QPixmap& shown_picture() const { return picture_; }

    QGroupBox* int_preview = nullptr;
    QLabel* Image2 = nullptr;
    QSlider* preview_quality_bar = nullptr;
    QLabel* settings_quality_info = nullptr;
    QLabel* preview_quality_value = nullptr;
    QPushButton* int_button_view_lossy = nullptr;
    QPushButton* int_button_view_original = nullptr;
    QPushButton* int_button_exit = nullptr;
    QLabel* int_f1 = nullptr;
    QLabel* int_f2 = nullptr;
    QStatusBar* stbMain = nullptr;
    QLabel* stbMain_panel = nullptr;

public slots:
    // Every way of closing (title bar, Escape through QDialog) goes
    // through do_close, so that the quality is carried back and a view
    // that is rendering is ended.
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The one place that says which controls can be used.
    void set_controls_enabled(bool lossy_button, bool original_button, bool quality_bar, bool exit_button);
    void show_picture(const QPixmap& picture, uint64_t size, bool lossy);
    void redraw_picture();

    MainWindow* frmMain_;
    QPixmap picture_;
    bool busy_ = true;  // set until the dialog is ready
    bool first_lossy_ = true;
    bool closing_ = false;
    int applied_position_ = 0;
};
