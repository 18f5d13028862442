// Private header: only this library and its tests include it.
#pragma once

// The slot of one process-wide object: made on first use, deleted by destroy(); a use after
// destroy() makes a new one. GUI thread only.
template <typename T>
class ProcessObject
{
public:
    template <typename Make>
    T* get(Make make)
    {
        if (!m_instance)
            m_instance = make();
        return m_instance;
    }
    T* get()
    {
        return get([] { return new T(); });
    }
    void destroy()
    {
        delete m_instance;
        m_instance = nullptr;
    }

private:
    T* m_instance = nullptr;
};
