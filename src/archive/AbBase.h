// The root of the archive components that the main window places on its form:
// a version text, the designing flag of the window framework, the hook the
// framework calls after it has read a component, and removal notifications,
// through which a component drops its references to a linked component (a
// progress-meter link) that goes away before it.
//
// Portable: the window layer's own component class is not involved; the
// engine's components only need these few services of it.
#pragma once

#include <string>
#include <vector>

namespace kq {

enum TAbOperation { opInsert = 0, opRemove = 1 };

class TAbBaseComponent {
public:
    TAbBaseComponent() = default;
    // Tells every component that asked for it that this one goes away.
    virtual ~TAbBaseComponent();
    TAbBaseComponent(const TAbBaseComponent&) = delete;
    TAbBaseComponent& operator=(const TAbBaseComponent&) = delete;

    // Always "3.04"; writing it does nothing (it is never stored).
    std::string Version() const { return "3.04"; }
    void SetVersion(const std::string&) {}

    // True while the component is edited in a form designer: setting a file
    // name then only records it.
    bool Designing() const { return designing_; }
    void SetDesigning(bool on) { designing_ = on; }

    // Called once the window framework has read the component's properties.
    virtual void Loaded() {}

    // Asks for Notification(other, opRemove) when other is destroyed, and
    // takes the request back.  Both sides forget each other when either dies.
    void FreeNotification(TAbBaseComponent* other);
    void RemoveFreeNotification(TAbBaseComponent* other);

protected:
    // component is being destroyed (opRemove): drop every reference to it.
    virtual void Notification(TAbBaseComponent* component, TAbOperation operation);

private:
    static void Forget(std::vector<TAbBaseComponent*>& list, TAbBaseComponent* other);

    bool designing_ = false;
    // Components to tell when this one is destroyed, and those that tell us.
    std::vector<TAbBaseComponent*> notifyOnFree_;
    std::vector<TAbBaseComponent*> watched_;
};

}  // namespace kq
