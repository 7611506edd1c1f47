#include "ui/qt/dialog_builder.h"

#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QWidget>
#include <qdrawutil.h>
#include <algorithm>
#include <utility>
#include <vector>

#include "ui/dialog_units.h"
#include "ui/qt/dialog_font.h"
#include "ui/qt/widgets.h"

namespace ui {
namespace {

// A push button inside a raised modal-frame edge (WS_EX_DLGMODALFRAME): two
// pixels, light on the top and left, dark on the bottom and right, with the
// button face drawn inside them. The whole rectangle takes clicks.
class RaisedEdgeButton final : public QPushButton {
public:
    using QPushButton::QPushButton;
    static constexpr int kEdge = 2;

protected:
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        qDrawWinPanel(&painter, rect(), palette(), false);
        QStyleOptionButton option;
        initStyleOption(&option);
        option.rect = rect().adjusted(kEdge, kEdge, -kEdge, -kEdge);
        painter.drawControl(QStyle::CE_PushButton, option);
    }
};

using RunCommand = std::function<void(int)>;

void addMenuItems(QMenu* menu, const std::vector<MenuItemTemplate>& items, QWidget& window,
                  const RunCommand& runCommand) {
    for (const MenuItemTemplate& item : items) {
        if (item.separator) {
            menu->addSeparator();
        } else if (!item.items.empty()) {
            addMenuItems(menu->addMenu(toQString(item.text)), item.items, window, runCommand);
        } else {
            const int command = item.command;
            QObject::connect(menu->addAction(toQString(item.text)), &QAction::triggered, &window,
                             [runCommand, command] { runCommand(command); });
        }
    }
}

QMenuBar* buildMenuBar(QWidget& window, const MenuTemplate& menu, const QFont& font,
                       const RunCommand& runCommand) {
    auto* bar = new QMenuBar(&window);
    bar->setFont(font);
    for (const MenuItemTemplate& top : menu) {
        if (top.items.empty() && !top.separator) {
            const int command = top.command;
            QObject::connect(bar->addAction(toQString(top.text)), &QAction::triggered, &window,
                             [runCommand, command] { runCommand(command); });
        } else if (!top.separator) {
            addMenuItems(bar->addMenu(toQString(top.text)), top.items, window, runCommand);
        }
    }
    return bar;
}

// The widget of one control, at no particular place yet.
QWidget* createControl(const ControlTemplate& c, QWidget* client, QWidget& window,
                       const RunCommand& runCommand, DialogWidgets& widgets) {
    switch (c.kind) {
    case ControlKind::Static: {
        auto* label = new QLabel(client);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setWordWrap(true);
        label->setText(staticDisplayText(c.text, c.noPrefix));
        if (c.id != kNoId) widgets.staticTexts[c.id] = c.text;
        return label;
    }
    case ControlKind::GroupBox: {
        auto* group = new QGroupBox(toQString(c.text), client);
        group->setFocusPolicy(Qt::NoFocus);
        // A group box only frames: clicks go through it to the controls
        // that it encloses, whatever their template order.
        group->setAttribute(Qt::WA_TransparentForMouseEvents);
        return group;
    }
    case ControlKind::PushButton: {
        auto* button = c.raisedEdge ? new RaisedEdgeButton(toQString(c.text), client)
                                    : new QPushButton(toQString(c.text), client);
        button->setAutoDefault(true);
        if (c.defaultButton) {
            button->setDefault(true);
            widgets.defaultButton = button;
        }
        if (c.id != kNoId) {
            const int id = c.id;
            QObject::connect(button, &QPushButton::clicked, &window, [runCommand, id] { runCommand(id); });
        }
        return button;
    }
    case ControlKind::Edit: {
        auto* edit = new EditWidget(client);
        edit->setReadOnly(c.readOnly);
        if (c.readOnly) {
            // A field the user cannot type into takes the window's colour,
            // as read-only fields do on the desktops: only an editable
            // field is drawn on the white of a text field.
            QPalette shown = edit->palette();
            shown.setColor(QPalette::Base, shown.color(QPalette::Window));
            edit->setPalette(shown);
        }
        edit->setFrame(c.border);
        edit->setAlignment((c.rightAligned ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
        edit->setText(toQString(c.text));
        return edit;
    }
    case ControlKind::ProgressBar:
        return new ProgressBarWidget(client);
    case ControlKind::Picture: {
        // The image fills its template slot (see controlGeometry()).
        auto* picture = new QLabel(client);
        const QPixmap pixmap(toQString(c.text));
        picture->setPixmap(pixmap);
        picture->setScaledContents(true);
        return picture;
    }
    }
    return nullptr;
}

// Where the widget of c goes, in pixels of the client area.
QRect controlGeometry(const ControlTemplate& c, QWidget* widget, const QFont& font, BaseUnits units) {
    int x = dialogXToPixels(c.x, units);
    int width = dialogXToPixels(c.width, units);
    const int height = dialogYToPixels(c.height, units);
    if (c.kind == ControlKind::Static) {
        // The stand-in for the Windows dialog face runs a few pixels
        // wider on some texts: a one-line static whose text would be cut
        // grows so that it shows whole, by up to one dialog unit to the
        // left and the rest to the right.
        const QFontMetrics metrics(font);
        if (height < 2 * metrics.height()) {
            const int needed = metrics.horizontalAdvance(static_cast<QLabel*>(widget)->text()) + 1;
            if (needed > width) {
                const int left = std::min((needed - width) / 2, units.x / 4);
                x -= left;
                width = needed;
            }
        }
    }
    return QRect(x, dialogYToPixels(c.y, units), width, height);
}

}  // namespace

QString toQString(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// A static shows "&x" as an underlined x; Qt labels without a buddy show
// the ampersand, so drop the markers ("&&" stays one "&").
QString staticDisplayText(std::string_view text, bool noPrefix) {
    if (noPrefix) return toQString(text);
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size()) {
            ++i;
        }
        out += text[i];
    }
    return toQString(out);
}

Qt::WindowFlags dialogWindowFlags(const DialogTemplate& t, bool owned) {
    Qt::WindowFlags flags = (owned ? Qt::Dialog : Qt::Window) | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (t.systemMenu) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (t.minimizeBox) flags |= Qt::WindowMinimizeButtonHint;
    if (t.maximizeBox) flags |= Qt::WindowMaximizeButtonHint;
    return flags;
}

DialogWidgets buildDialogWidgets(QWidget& window, const DialogTemplate& t, std::function<void(int)> runCommand) {
    DialogWidgets widgets;
    window.setWindowTitle(toQString(t.caption));
    const QFont font = dialogFont(t.fontName, t.fontPointSize);
    window.setFont(font);
    const BaseUnits units = baseUnitsOf(font);

    int menuHeight = 0;
    if (!t.menu.empty()) {
        QMenuBar* bar = buildMenuBar(window, t.menu, font, runCommand);
        menuHeight = bar->sizeHint().height();
        bar->setGeometry(0, 0, dialogXToPixels(t.width, units), menuHeight);
        bar->setAutoFillBackground(true);
        widgets.menuBar = bar;
    }

    auto* client = new QWidget(&window);
    widgets.client = client;
    const int clientWidth = dialogXToPixels(t.width, units);
    const int clientHeight = dialogYToPixels(t.height, units);
    client->setGeometry(0, menuHeight, clientWidth, clientHeight);

    QWidget* previousTabStop = nullptr;
    std::vector<QWidget*> groupBoxes;
    for (const ControlTemplate& c : t.controls) {
        QWidget* widget = createControl(c, client, window, runCommand, widgets);
        // Its place in the template, for whoever looks at the controls in
        // that order (stacking changes the order of the children).
        widget->setProperty(kTemplateIndexProperty, static_cast<int>(&c - t.controls.data()));
        if (c.kind == ControlKind::GroupBox) groupBoxes.push_back(widget);
        widget->setGeometry(controlGeometry(c, widget, font, units));

        const bool focusable = c.kind == ControlKind::PushButton || c.kind == ControlKind::Edit;
        if (c.tabStop && focusable) {
            widget->setFocusPolicy(Qt::StrongFocus);
            if (previousTabStop) QWidget::setTabOrder(previousTabStop, widget);
            else widgets.firstTabStop = widget;
            previousTabStop = widget;
        } else {
            widget->setFocusPolicy(focusable ? Qt::ClickFocus : Qt::NoFocus);
        }
        if (c.id != kNoId) widgets.items.emplace(c.id, widget);
    }

    // Frames sit beneath the controls that they enclose.
    for (QWidget* group : groupBoxes) group->lower();

    window.resize(clientWidth, clientHeight + menuHeight);
    if (!t.sizingBorder) window.setFixedSize(clientWidth, clientHeight + menuHeight);
    return widgets;
}

}  // namespace ui
