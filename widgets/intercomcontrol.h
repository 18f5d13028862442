#pragma once

#include <QIcon>
#include <QStringList>
#include <QWidget>

class ColorLineEdit;
class QListWidget;
class QPushButton;

// The operator's panel for intercom calls and conferences: the members with their state icons
// (invited ones blink with the shared BlinkTimer), the caller field and the dial and hang-up
// buttons. No call logic: the workstation calls the operations in each phase of a call. Layout from
// "intercomcontrol.ui".
class IntercomControl : public QWidget
{
    Q_OBJECT

public:
    // Kept as an int in each row's Qt::UserRole.
    enum ItemState
    {
        Unconnected = 0,
        Connected = 1,
        Invited = 2,
        InvitedBlank = 3
    };

    explicit IntercomControl(QWidget* parent = nullptr);
    ~IntercomControl() override;

    // Removes the first member of that name (false) or appends it unconnected (true).
    bool addRemoveUser(const QString& name);
    // A listed member whose presence turned "idle" leaves the list; true while it stays listed.
    bool updateUser(const QString& name, const QString& presence);
    void onDialOut();
    void invitationAccepted(const QString& name);
    void onNewParticipant(const QString& name);
    QStringList getConferenceMembers() const;
    QStringList getUnconnectedConferenceMembers() const;
    int getNumConferenceMembers() const;
    void onIncomingConnection();
    void onInvitation(const QString& name);
    void onPrepareConference();
    void onConference();
    void cleanUp();
    void setBlinkColor(const QColor& colour);
    // Hangs up as the operator would and takes the blink colour from the settings again.
    void restoreDefaultState();

signals:
    void dialClicked();
    void hangupClicked();

protected:
    void changeEvent(QEvent* event) override;
    virtual void setupUi();
    virtual void retranslateUi();

private slots:
    void startBlinking();
    void stopBlinking();
    void blinkUpdate();

private:
    void setState(int row, ItemState state);
    int stateOf(int row) const;
    int rowOf(const QString& name) const;
    void updateButtonEnabledState();

    QListWidget* m_userList = nullptr;
    ColorLineEdit* m_leader = nullptr;
    QPushButton* m_dialButton = nullptr;
    QPushButton* m_hangupButton = nullptr;
    QIcon m_icons[4];
};
