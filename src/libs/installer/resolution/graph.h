#pragma once

#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>

#include <vector>

namespace Nuvex {

// A small directed graph with a depth-first topological sort: every node comes after all nodes
// it points to. Used with component names, an edge leading from a component to a component it
// depends on. A node that is only ever the target of an edge is still visited and placed.
template <typename T>
class Graph
{
public:
    Graph() = default;

    void addNode(const T &node) { m_edgeTable[node] = QSet<T>(); }
    void addEdge(const T &source, const T &target) { m_edgeTable[source].insert(target); }
    void addEdges(const T &source, const QList<T> &targets)
    {
        for (const T &target : targets)
            addEdge(source, target);
    }

    QList<T> nodes() const { return m_edgeTable.keys(); }
    QList<T> edges(const T &node) const { return m_edgeTable.value(node).values(); }

    // Incomplete after a cycle; hasCycle() and cycle() tell then.
    QList<T> sort()
    {
        m_cycleFound = false;
        m_cycleNodes = qMakePair(T(), T());
        QSet<T> visited;
        QList<T> result;
        QSet<T> placed;
        const QList<T> all = nodes();
        for (const T &node : all)
            visit(node, visited, placed, result);
        return result;
    }

    bool hasCycle() const { return m_cycleFound; }
    // The node whose visit began last before the cycle was found, and the node met again.
    QPair<T, T> cycle() const { return m_cycleNodes; }

private:
    struct Frame
    {
        T node;
        QList<T> targets;
        int next = 0;
    };

    // A depth-first visit with its own stack: a dependency chain may be far longer than the
    // thread's stack would allow for one call per step.
    void visit(const T &start, QSet<T> &visited, QSet<T> &placed, QList<T> &result)
    {
        std::vector<Frame> stack;
        const auto enter = [&](const T &node) {
            if (m_cycleFound)
                return;
            if (visited.contains(node)) {
                if (!placed.contains(node)) {
                    m_cycleFound = true;
                    m_cycleNodes.second = node;
                }
                return;
            }
            visited.insert(node);
            m_cycleNodes.first = node;
            stack.push_back(Frame { node, edges(node) });
        };

        enter(start);
        while (!stack.empty()) {
            Frame &top = stack.back();
            if (top.next < top.targets.size()) {
                const T target = top.targets.at(top.next++);
                enter(target);
                continue;
            }
            // After a cycle the remaining targets are skipped but the nodes still entered are
            // placed, as when each step unwinds.
            result.append(top.node);
            placed.insert(top.node);
            stack.pop_back();
        }
    }

    bool m_cycleFound = false;
    QHash<T, QSet<T>> m_edgeTable;
    QPair<T, T> m_cycleNodes;
};

} // namespace Nuvex
