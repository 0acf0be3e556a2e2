// The settings panel (设置): compression levels, lossy or lossless, the
// quality, the colour profile, metadata, resizing, the resources and
// auto-run. It keeps its controls consistent (reconcile: lossless mode
// unchecks resizing and never sends "-srgb", kept metadata keeps the
// profile and the orientation), makes the option string
// for the engine, and reads and writes the [Options] keys of marvik.ini.
#pragma once

#include <QGroupBox>
#include <QString>

class QCheckBox;
class QComboBox;
class QLabel;
class QSlider;

class SettingsPanel : public QGroupBox {
    Q_OBJECT

public:
    explicit SettingsPanel(QWidget* parent = nullptr);

    // The [Options] keys of marvik.ini (keys it lacks read as the defaults).
    void load(const QString& ini_path);
    void save(const QString& ini_path) const;
    // The one set of defaults (a first start, a missing key, 重置).
    void reset();

    // The engine's options for a run, or for a preview rendered at the
    // quality bar position `preview_position` (the dialog's own bar).
    QString option_string(bool preview = false, int preview_position = -1) const;

    int quality_position() const;
    void set_quality_position(int position);
    bool lossless() const;
    bool background_resources() const;
    int png_level() const;
    int jpeg_level() const;
    // 0: wait; 1: run the dropped files; 2: run them and close.
    int auto_run() const;

    // The quality the engine gets for a position of a quality bar.
    static int quality_of(int position);
    static constexpr int quality_positions = 9;

signals:
    // A setting was changed by the user.
    void changed();

private:
    QGroupBox* create_levels_box();
    QGroupBox* create_method_box();
    QWidget* create_other_column();
    void connect_rules();
    // Applies the consistency rules after any change that can break them.
    void reconcile();
    QComboBox* png_level_ = nullptr;
    QComboBox* jpeg_level_ = nullptr;
    QComboBox* method_ = nullptr;
    QSlider* quality_ = nullptr;
    QLabel* quality_label_ = nullptr;
    QLabel* quality_value_ = nullptr;
    QComboBox* colour_profile_ = nullptr;
    QLabel* colour_profile_label_ = nullptr;
    QCheckBox* jpeg_rotation_ = nullptr;
    QCheckBox* keep_hidden_colours_ = nullptr;
    QCheckBox* keep_metadata_ = nullptr;
    QCheckBox* resize_ = nullptr;
    QComboBox* resolution_ = nullptr;
    QCheckBox* keep_ratio_ = nullptr;
    QComboBox* resources_ = nullptr;
    QComboBox* auto_run_ = nullptr;
};
