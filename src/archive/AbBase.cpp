/*
 * Keeps removal links between components in both directions. FreeNotification records the pair on
 * both sides, and each destructor unhooks itself from the other side's list, so no list is left
 * holding a destroyed component.
 */
#include "archive/AbBase.h"

#include <algorithm>

namespace kq {

TAbBaseComponent::~TAbBaseComponent() {
    // Copies: a notified component may take its own requests back.
    const std::vector<TAbBaseComponent*> toTell = notifyOnFree_;
    for (TAbBaseComponent* other : toTell) {
        // The watcher drops its link to this component before it is told, so its Notification
        // finds no link back.
        Forget(other->watched_, this);
        other->Notification(this, opRemove);
    }
    for (TAbBaseComponent* other : watched_) Forget(other->notifyOnFree_, this);
}

void TAbBaseComponent::Forget(std::vector<TAbBaseComponent*>& list, TAbBaseComponent* other) {
    list.erase(std::remove(list.begin(), list.end(), other), list.end());
}

void TAbBaseComponent::FreeNotification(TAbBaseComponent* other) {
    // A component never watches itself, and a repeated request adds no duplicate.
    if (!other || other == this) return;
    if (std::find(other->notifyOnFree_.begin(), other->notifyOnFree_.end(), this) != other->notifyOnFree_.end())
        return;
    other->notifyOnFree_.push_back(this);
    watched_.push_back(other);
}

void TAbBaseComponent::RemoveFreeNotification(TAbBaseComponent* other) {
    if (!other) return;
    Forget(other->notifyOnFree_, this);
    Forget(watched_, other);
}

void TAbBaseComponent::Notification(TAbBaseComponent*, TAbOperation) {}

}  // namespace kq
