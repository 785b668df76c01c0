#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

// Blocks handed from a producing thread to a consuming one (decoded audio to its encoder or
// meter, a backup's bytes to their hash). A fixed number of buffers circulates between the two,
// so memory stays flat and a fast producer simply waits.
template <typename T> class BlockRing {
public:
    struct Block {
        std::vector<T> samples;
        size_t count = 0;
    };

    BlockRing(size_t buffers, size_t capacity)
    {
        for (size_t i = 0; i < buffers; ++i)
            m_free.push_back(Block { std::vector<T>(capacity), 0 });
    }

    // Producer side. None when the consumer has stopped.
    std::optional<Block> takeFree()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_free.empty() || m_stopped; });
        if (m_stopped)
            return std::nullopt;
        Block b = std::move(m_free.back());
        m_free.pop_back();
        return b;
    }
    void putFull(Block b)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_full.push_back(std::move(b));
        }
        m_changed.notify_all();
    }
    void finish(bool decodeFailed)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_finished = true;
            m_decodeFailed = decodeFailed;
        }
        m_changed.notify_all();
    }

    // Consumer side. None at the end of the input.
    std::optional<Block> takeFull()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_full.empty() || m_finished; });
        if (m_full.empty())
            return std::nullopt;
        Block b = std::move(m_full.front());
        m_full.pop_front();
        return b;
    }
    void putFree(Block b)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_free.push_back(std::move(b));
        }
        m_changed.notify_all();
    }
    void stop()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stopped = true;
        }
        m_changed.notify_all();
    }
    bool decodeFailed()
    {
        const std::lock_guard lock(m_mutex);
        return m_decodeFailed;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Block> m_free;
    std::deque<Block> m_full;
    bool m_finished = false;
    bool m_decodeFailed = false;
    bool m_stopped = false;
};
