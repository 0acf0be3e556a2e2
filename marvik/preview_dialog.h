// The preview dialog (预览): one image of the list side by side as it is
// (原始) and as lossy compression at the dialog's quality would make it
// (有损), each with its size, and the saving in percent. Pictures are
// fitted to their panes but never blown up beyond their own size; the 1:1
// button shows both at their own size, scrolled together. Moving the
// quality bar renders the new quality after a short pause (F1 renders at
// once); a busy indicator runs while a view renders. 确定 makes the quality
// the settings' quality; Escape, 取消 and the title bar's close keep the old
// one. The engine renders the views for the main window (preview.cpp); the
// dialog only shows them and stays responsive while a view renders.
#pragma once

#include <QDialog>
#include <QPixmap>
#include <QScrollArea>

class MainWindow;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QSlider;
class QStatusBar;
class QTimer;

// One side of the preview: a picture fitted to the pane (never larger than
// itself), or at its own size with scroll bars.
class PicturePane : public QScrollArea {
    Q_OBJECT

public:
    explicit PicturePane(const char* name, QWidget* parent = nullptr);
    void set_picture(const QPixmap& picture);
    void set_actual_size(bool actual);
    const QPixmap& picture() const { return picture_; }
    // The picture as drawn now, in device-independent pixels.
    QSize drawn_size() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void redraw();
    QLabel* label_ = nullptr;
    QPixmap picture_;
    bool actual_ = false;
};

class PreviewDialog : public QDialog {
    Q_OBJECT

public:
    PreviewDialog(MainWindow* main_window, int quality_position);

    // Shows the original view the main window has rendered, maximized for
    // a large picture, and starts rendering the lossy view.
    void open_views();
    // Closes without taking the quality (Escape, 取消, the title bar).
    void cancel();
    // Closes and takes the quality (确定).
    void apply();

    // A picture at least 850 wide or 540 high opens the dialog maximized.
    static bool opens_maximized(const QSize& picture);

    bool busy() const { return busy_; }

public slots:
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QGridLayout* create_views();
    QHBoxLayout* create_controls();
    void render_lossy();
    void lossy_rendered();
    void show_sizes();
    void set_busy(bool busy);
    void finish(bool apply_quality);

    MainWindow* main_window_;
    PicturePane* original_pane_ = nullptr;
    PicturePane* lossy_pane_ = nullptr;
    QLabel* original_caption_ = nullptr;
    QLabel* lossy_caption_ = nullptr;
    QSlider* quality_ = nullptr;
    QLabel* quality_value_ = nullptr;
    QPushButton* zoom_button_ = nullptr;
    QPushButton* ok_button_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
    QProgressBar* busy_indicator_ = nullptr;
    QStatusBar* status_bar_ = nullptr;
    QLabel* status_label_ = nullptr;
    // Renders the quality once the bar has rested a moment.
    QTimer* render_timer_ = nullptr;
    int rendered_position_ = -1;  // the position of the lossy view shown
    bool busy_ = false;
    bool closing_ = false;
};
