// The presenter's notices for a view: registered at construction with the
// presenter (when there is one), removed at destruction, forwarded to the
// view's OnReleaseSurfaces and OnCreateSurfaces.
#pragma once

#include "graphics/UvoDrawImage.h"

template <typename View>
class EPresenterListener : public UvoDrawImage::EListener {
public:
    EPresenterListener(View* view, UvoDrawImage* presenter) : m_view(view), m_presenter(presenter) {
        if (m_presenter) m_presenter->AddListener(this);
    }
    ~EPresenterListener() {
        if (m_presenter) m_presenter->RemoveListener(this);
    }
    EPresenterListener(const EPresenterListener&) = delete;
    EPresenterListener& operator=(const EPresenterListener&) = delete;

    void OnReleaseDrawImage(UvoDrawImage*) override { m_view->OnReleaseSurfaces(); }
    void OnCreateDrawImage(UvoDrawImage*) override { m_view->OnCreateSurfaces(); }

private:
    View* m_view;
    UvoDrawImage* m_presenter;
};
